// The two particle operations, store and update, written once: the API body, the schedule handler
// and the dealer action's handling of node messages. What tells them apart is a traits struct `T`
// (store_secret.cpp, update_secret.cpp):
//   Action, Route, Request, Error, Context     the action, its result route, the scheduling request,
//                                              the operation's error and context types
//   DealerMessage, Particles, ComputeMessage   the node messages in and out of the action
//   NodeRequest, scheduled, compute_variant    the signed node request and the variants that carry
//                                              it and the particles
//   context                                    the operation's member of `DealerContext`
//   build_machine                              the factory's builder of the operation's machine
//   own_field(request)                         the node request's one field of its own
//   refusal(sender, shares)                    shares that the sender may not send (the texts of
//                                              the failure), or none
//   machine_input(sender, shares)              what the machine takes
//   log targets, span names and texts          as the operation's logs and errors show them
// Every step, log line and error text is the same for both but for what the traits give.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/managers/dealer/api/quote.hpp"
#include "common.hpp"
#include "cvm_runtime/actions/action_sm.hpp"
#include "payments/msg.hpp"

namespace corvane_client::managers::dealer::secrets {

// Why a party's shares are refused: the failure's display and debug texts.
struct Refusal {
  std::string display;
  std::string debug;
};

template <class T>
struct ParticleOperation {
  using Action = typename T::Action;
  using Error = typename T::Error;
  using Request = typename T::Request;
  using Answer = typename Request::Response;
  using Failure = ApiFailure<Error>;
  using Result = typename Action::Result;

  static boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, Request request,
                                                        actask::Reply<Answer> reply) {
    const typename T::Context& context = manager.context().*T::context;
    auto returned_op = run_schedule<typename T::Route, Error>(
        manager, T::schedule_span, T::handler_target, T::texts, T::api_span,
        [&](cvm_runtime::Uuid id) { return body(context, id, std::move(request), std::move(reply)); });
    co_return co_await std::move(returned_op);
  }

  // A node message to the action: a result goes to the driver; shares go to the machine, whose
  // particles go to every party once it has every party's shares.
  template <class Machine>
  static boost::asio::awaitable<Result> handle(Action& action, Machine& machine,
                                               basic_types::PartyMessage<typename T::DealerMessage> message) {
    // Looked up once: loggers live as long as the process.
    static const auto& log = runtime::log::lasting(T::action_target);
    auto span = log->should_log(spdlog::level::info)
                    ? runtime::Span::make(T::action_span, T::action_target, {{"self", action.fmt()}})
                    : runtime::Span();
    auto entered = span.enter();
    basic_types::PartyId party = std::move(message.party);
    if (auto* result = message.message.template get_if<"ActionResult">()) {
      action.accept_result({std::move(party), std::move(result->message)});
      action.notify_progress();
      co_return Result{};
    }
    auto& shares = message.message.template get_if<"StateMachine">()->message;
    if (!listed(action.context(), party)) {
      log->warn("Received message from unexpected party {}", party);
      co_return Result{};
    }
    if (std::optional<Refusal> refused = T::refusal(party, shares)) {
      auto awaited_op = fail_action(action, std::move(refused->display), std::move(refused->debug));
      co_await std::move(awaited_op);
      co_return Result{};
    }
    log->info(T::handling, party);
    action.notify_progress();
    auto output = machine.handle_message(T::machine_input(party, std::move(shares)));
    if (!output) {
      auto awaited_op = fail_action(action, output.error().display(), output.error().debug());
      co_await std::move(awaited_op);
      co_return Result{};
    }
    if (output->is_empty()) {
      log->info("The node is still waiting more blinding factors shares.");
      co_return Result{};
    }
    auto* final_output = output->final_output();
    if (!final_output) {
      auto awaited_op = fail_action(action, "invalid state", "invalid state");
      co_await std::move(awaited_op);
      co_return Result{};
    }
    auto recipients = cvm_runtime::actions::action_sm::recipient_list(final_output->recipients);
    std::expected<void, actask::GeneralError> sent;
    if (final_output->references.empty()) {
      typename T::Particles particles(cvm_runtime::messages::SetParticles{std::move(final_output->particles)});
      // The same particles for every node, signed once (the signature is deterministic: the bytes
      // are those of one signature per node).
      auto sent_op =
          cvm_runtime::actions::action_sm::dispatch_same_message(action, std::move(recipients), std::move(particles));
      sent = co_await std::move(sent_op);
    } else {
      // Some node named its secrets under reference ids of its own: each node gets the particles
      // keyed as it named them.
      auto sent_op = cvm_runtime::actions::action_sm::dispatch_each(
          action, std::move(recipients), [&](const basic_types::PartyId& party) {
            return typename T::Particles(cvm_runtime::messages::SetParticles{
                final_output->references.for_party(party, final_output->particles)});
          });
      sent = co_await std::move(sent_op);
    }
    if (!sent) {
      auto awaited_op = fail_action(action, sent.error().display(), sent.error().debug());
      co_await std::move(awaited_op);
      co_return Result{};
    }
    log->info("Particles request message has been handled successfully.");
    co_return Result{};
  }

  // The particles for `party`, signed with the user's key.
  static std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError> party_message(
      const Action& action, const UserKey& user_key, const basic_types::PartyId& party, typename T::Particles payload) {
    namespace cm = cvm_runtime::managers::compute::messages;
    auto signed_payload = sign(user_key, payload);
    if (!signed_payload) return std::unexpected(actask::GeneralError(signed_payload.error().display()));
    auto compute = cm::ComputeManagerMessage::make<T::compute_variant>(
        action.action_id(), T::ComputeMessage::template make<"StateMachine">(std::move(*signed_payload)));
    return cvm_runtime::services::transport::PartyTransportMessage{
        party, cvm_runtime::messages::TransportMessage::from_compute(std::move(compute))};
  }

 private:
  static cvm_runtime::managers::coordination::messages::QuotedOperation quoted_store(
      const std::optional<basic_types::ProgramBindings>& bindings) {
    namespace co = cvm_runtime::managers::coordination::messages;
    if (bindings) return co::QuotedOperation::make<"ProgramStore">(bindings->program_id());
    return co::QuotedOperation::make<"StandaloneStore">();
  }

  static boost::asio::awaitable<void> fail_action(Action& action, std::string display, std::string debug) {
    return fail_dealer<typename T::Route>(action, T::failure, std::move(display), std::move(debug));
  }

  // The API body: everything that can fail is checked before the booking, then the action is
  // spawned and the signed node request sent to every party.
  static boost::asio::awaitable<ApiResult<Error>> body(const typename T::Context& context, cvm_runtime::Uuid action_id,
                                                       Request request, actask::Reply<Answer> reply) {
    namespace cm = cvm_runtime::managers::compute::messages;
    namespace co = cvm_runtime::managers::coordination::messages;
    std::optional<actask::Reply<Answer>> held;
    held.emplace(std::move(reply));
    auto fail = [&](Error e) -> ApiResult<Error> {
      take(held).send(Answer(std::unexpected(e)));
      return std::unexpected(Failure{std::move(e)});
    };
    if (request.secrets.empty()) co_return fail(Error::template make<"EmptySecrets">());
    auto fetched_op = api::fetch_discovery_result(
        take(held), Error::template make<"DealerInitialization">(std::string("fetch discovery result error")),
        context.cluster_discovery, request.cluster_id);
    auto fetched = co_await std::move(fetched_op);
    if (!fetched) co_return std::unexpected(Failure{std::move(fetched.error())});
    held.emplace(std::move(fetched->first));
    api::DiscoveryResult discovery = std::move(fetched->second);

    auto input = api::build_quote_input(request.secrets, discovery.prime);
    if (!input) co_return fail(Error::template make<"DealerUnexpectedError">(input.error().display()));
    // Everything that can fail before the booking is checked before it: the factory and its machine,
    // the user key, the action id.
    auto initialised = init_state_machine_factory(
        take(held), Error::template make<"DealerInitialization">(std::string("build state machine factory error")),
        discovery, context.party_id, discovery.parties);
    if (!initialised) co_return std::unexpected(Failure{std::move(initialised.error())});
    held.emplace(std::move(initialised->first));
    auto base_context =
        actions::ActionBase<Action>::context_for(request.party_id, discovery.parties, context.transport);
    if (!base_context) co_return fail(Error::template make<"DealerInitialization">(base_context.error().display()));
    auto machine = std::invoke(T::build_machine, *initialised->second,
                               machine_secrets(std::move(input->encoded_secrets)), base_context->parties);
    if (!machine) co_return fail(Error::template make<"DealerInitialization">(machine.error().display()));
    if (!request.user_key || !*request.user_key)
      co_return fail(Error::template make<"DealerAuthentication">(
          AuthenticationError(AuthenticationError::Kind::PasswordAuthenticationNotSupported)));
    auto* registry = registry_of<Action>(context);
    if (registry && registry->contains(action_id))
      co_return fail(Error::template make<"DealerInitialization">(std::string("duplicate action id")));

    auto quote_op = api::get_signed_quote(
        context.quote, co::QuoteRequest{request.cluster_id, input->inputs, quoted_store(request.bindings)},
        discovery.leader);

    auto quote = co_await std::move(quote_op);
    if (!quote) co_return fail(Error::template make<"DealerUnexpectedError">(quote.error().display()));

    if (!context.payer)
      co_return fail(Error::template make<"DealerInitialization">(std::string("no payments service")));
    auto proof_op = context.payer->book_service(payments::msg::BookService{
        payments::BOOK_SERVICE_PRICE, request.cluster_id, booking_requirements(quote->second.requirements)});
    auto proof = co_await std::move(proof_op);
    if (!proof) {
      runtime::log::get(T::api_target)->error("Booking service for {} failed: {}", T::booked, proof.error().display());
      co_return fail(Error::template make<"DealerInitialization">(proof.error().display()));
    }

    auto clock = context.quote.clock;
    auto spawned = spawn(registry, action_id, discovery.parties, take(held),
                         [&](actask::TaskSender<Action>& self, actask::Reply<Answer> taken) {
                           return Action(action_id, {self, std::move(*base_context)}, std::move(taken),
                                         std::move(*machine), request.user_key, clock);
                         });
    if (!spawned) co_return std::unexpected(Failure{std::move(spawned.error())});

    // The node request: signed once, the same bytes to every party.
    typename T::NodeRequest body{
        request.cluster_id,    action_id,         std::move(input->inputs), std::move(request.bindings),
        T::own_field(request), std::move(*proof), std::move(quote->first)};
    auto signed_body = sign(request.user_key, body);
    if (!signed_body)
      co_return std::unexpected(Failure{Error::template make<"DealerAuthentication">(signed_body.error()), true});
    auto message = cvm_runtime::messages::TransportMessage::from_compute(
        cm::ComputeManagerMessage::make<T::scheduled>(std::move(*signed_body)));
    std::vector<cvm_runtime::services::transport::PartyTransportMessage> batch;
    for (const auto& party : discovery.parties) batch.push_back({party, message});
    auto sent_op = context.transport->send_messages(std::move(batch));
    auto sent = co_await std::move(sent_op);
    if (!sent) co_return std::unexpected(Failure{Error::template make<"ComputeScheduling">(), true});
    co_return ApiResult<Error>{};
  }
};

}  // namespace corvane_client::managers::dealer::secrets
