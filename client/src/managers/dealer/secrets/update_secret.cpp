// Updating stored secrets: the API body, its schedule handler and the update-secret dealer action.
#include "client/managers/dealer/api/quote.hpp"
#include "common.hpp"
#include "cvm_runtime/actions/action_sm.hpp"
#include "payments/msg.hpp"

namespace corvane_client::managers::dealer {

namespace {

constexpr const char* kApi = "corvane_client::managers::dealer::api::update_secret";
constexpr const char* kHandler = "corvane_client::managers::dealer::handlers::schedule_update_secret";
constexpr const char* kActionHandlers = "corvane_client::managers::dealer::actions::update_secret::handlers";

namespace cm = cvm_runtime::managers::compute::messages;
namespace co = cvm_runtime::managers::coordination::messages;
using Answer = messages::ScheduleUpdateSecret::Response;
using Failure = secrets::ApiFailure<UpdateSecretError>;

co::QuotedOperation quoted_store(const std::optional<basic_types::ProgramBindings>& bindings) {
  if (bindings) return co::QuotedOperation::make<"ProgramStore">(bindings->program_id());
  return co::QuotedOperation::make<"StandaloneStore">();
}

boost::asio::awaitable<secrets::ApiResult<UpdateSecretError>> update_secret(const UpdateSecretContext& context,
                                                                            cvm_runtime::Uuid action_id,
                                                                            messages::ScheduleUpdateSecret request,
                                                                            actask::Reply<Answer> reply) {
  std::optional<actask::Reply<Answer>> held;
  held.emplace(std::move(reply));
  auto fail = [&](UpdateSecretError e) -> secrets::ApiResult<UpdateSecretError> {
    secrets::take(held).send(Answer(std::unexpected(e)));
    return std::unexpected(Failure{std::move(e)});
  };
  if (request.secrets.empty()) co_return fail(UpdateSecretError::make<"EmptySecrets">());
  auto fetched_op = api::fetch_discovery_result(
      secrets::take(held), UpdateSecretError::make<"DealerInitialization">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetched_op);
  if (!fetched) co_return std::unexpected(Failure{std::move(fetched.error())});
  held.emplace(std::move(fetched->first));
  api::DiscoveryResult discovery = std::move(fetched->second);

  auto input = api::build_quote_input(request.secrets, discovery.prime);
  if (!input) co_return fail(UpdateSecretError::make<"DealerUnexpectedError">(input.error().display()));
  // Everything that can fail before the booking is checked before it: the factory and its machine,
  // the user key, the action id.
  auto initialised = secrets::init_state_machine_factory(
      secrets::take(held),
      UpdateSecretError::make<"DealerInitialization">(std::string("build state machine factory error")), discovery,
      context.party_id, discovery.parties);
  if (!initialised) co_return std::unexpected(Failure{std::move(initialised.error())});
  held.emplace(std::move(initialised->first));
  auto base_context = actions::ActionBase<actions::UpdateSecretDealer>::context_for(request.party_id, discovery.parties,
                                                                                    context.transport);
  if (!base_context) co_return fail(UpdateSecretError::make<"DealerInitialization">(base_context.error().display()));
  auto machine = initialised->second->build_update_secret_dealer(secrets::machine_secrets(input->encoded_secrets),
                                                                 base_context->parties);
  if (!machine) co_return fail(UpdateSecretError::make<"DealerInitialization">(machine.error().display()));
  if (!request.user_key || !*request.user_key)
    co_return fail(UpdateSecretError::make<"DealerAuthentication">(
        secrets::AuthenticationError(secrets::AuthenticationError::Kind::PasswordAuthenticationNotSupported)));
  auto* registry = secrets::registry_of<actions::UpdateSecretDealer>(context);
  if (registry && registry->contains(action_id))
    co_return fail(UpdateSecretError::make<"DealerInitialization">(std::string("duplicate action id")));

  auto quote_op = api::get_signed_quote(
      context.quote, co::QuoteRequest{request.cluster_id, input->inputs, quoted_store(request.bindings)},
      discovery.leader);

  auto quote = co_await std::move(quote_op);
  if (!quote) co_return fail(UpdateSecretError::make<"DealerUnexpectedError">(quote.error().display()));

  if (!context.payer)
    co_return fail(UpdateSecretError::make<"DealerInitialization">(std::string("no payments service")));
  auto proof_op = context.payer->book_service(payments::msg::BookService{
      payments::BOOK_SERVICE_PRICE, request.cluster_id, secrets::booking_requirements(quote->second.requirements)});
  auto proof = co_await std::move(proof_op);
  if (!proof) {
    runtime::log::get(kApi)->error("Booking service for compute failed: {}", proof.error().display());
    co_return fail(UpdateSecretError::make<"DealerInitialization">(proof.error().display()));
  }

  auto clock = context.quote.clock;
  auto spawned =
      secrets::spawn(registry, action_id, discovery.parties, secrets::take(held),
                     [&](actask::TaskSender<actions::UpdateSecretDealer>& self, actask::Reply<Answer> taken) {
                       return actions::UpdateSecretDealer(action_id, {self, std::move(*base_context)}, std::move(taken),
                                                          std::move(*machine), request.user_key, clock);
                     });
  if (!spawned) co_return std::unexpected(Failure{std::move(spawned.error())});

  // The node request: signed once, the same bytes to every party.
  cm::ScheduleUpdateSecret body{request.cluster_id,          action_id,        std::move(input->inputs),
                                std::move(request.bindings), request.store_id, std::move(*proof),
                                std::move(quote->first)};
  auto signed_body = secrets::sign(request.user_key, body);
  if (!signed_body)
    co_return std::unexpected(Failure{UpdateSecretError::make<"DealerAuthentication">(signed_body.error()), true});
  auto message = cvm_runtime::messages::TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleUpdateSecret">(std::move(*signed_body)));
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> batch;
  for (const auto& party : discovery.parties) batch.push_back({party, message});
  auto sent_op = context.transport->send_messages(std::move(batch));
  auto sent = co_await std::move(sent_op);
  if (!sent) co_return std::unexpected(Failure{UpdateSecretError::make<"ComputeScheduling">(), true});
  co_return secrets::ApiResult<UpdateSecretError>{};
}

}  // namespace

namespace messages {

boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleUpdateSecret request,
                                               actask::Reply<ScheduleUpdateSecret::Response> reply) {
  const UpdateSecretContext& context = manager.context().update_secret;
  auto returned_op = secrets::run_schedule<cvm_runtime::actions::routes::UpdateSecret, UpdateSecretError>(
      manager, "runtime.handle.schedule_update_secret_dealer", kHandler, "update secret", "client.api.update_secret",
      [&](cvm_runtime::Uuid id) { return update_secret(context, id, std::move(request), std::move(reply)); });
  co_return co_await std::move(returned_op);
}

}  // namespace messages

namespace actions {

boost::asio::awaitable<UpdateSecretDealer::Result> UpdateSecretDealer::handle(
    basic_types::PartyMessage<dm::UpdateSecretDealerMessage> message) {
  auto log = runtime::log::get(kActionHandlers);
  auto span =
      log->should_log(spdlog::level::info)
          ? runtime::Span::make("actions.update_secret.dealer.handlers.message", kActionHandlers, {{"self", fmt()}})
          : runtime::Span();
  auto entered = span.enter();
  basic_types::PartyId party = std::move(message.party);
  if (auto* result = message.message.get_if<"ActionResult">()) {
    accept_result({std::move(party), std::move(result->message)});
    notify_progress();
    co_return Result{};
  }
  auto& shares = message.message.get_if<"StateMachine">()->message;
  if (!secrets::listed(context(), party)) {
    log->warn("Received message from unexpected party {}", party.to_base58());
    co_return Result{};
  }
  log->info("Handling compute message from party {}", party.to_base58());
  notify_progress();
  auto output = machine_.handle_message({party, std::move(shares)});
  if (!output) {
    auto awaited_op = secrets::fail_dealer<routes::UpdateSecret>(
        *this, "Failed to handle update secret state machine message: ", output.error().display(),
        output.error().debug());
    co_await std::move(awaited_op);
    co_return Result{};
  }
  if (output->is_empty()) {
    log->info("The node is still waiting more blinding factors shares.");
    co_return Result{};
  }
  auto* final_output = output->final_output();
  if (!final_output) {
    auto awaited_op = secrets::fail_dealer<routes::UpdateSecret>(
        *this, "Failed to handle update secret state machine message: ", "invalid state", "invalid state");
    co_await std::move(awaited_op);
    co_return Result{};
  }
  auto recipients = cvm_runtime::actions::action_sm::recipient_list(final_output->recipients);
  cvm_runtime::messages::UpdateComputeStateMachineMessage particles(
      cvm_runtime::messages::SetParticles{std::move(final_output->particles)});
  // The same particles for every node, signed once (the signature is deterministic: the bytes are
  // those of one signature per node).
  auto sent_op =
      cvm_runtime::actions::action_sm::dispatch_same_message(*this, std::move(recipients), std::move(particles));
  auto sent = co_await std::move(sent_op);
  if (!sent) {
    auto awaited_op = secrets::fail_dealer<routes::UpdateSecret>(
        *this, "Failed to handle update secret state machine message: ", sent.error().display(), sent.error().debug());
    co_await std::move(awaited_op);
    co_return Result{};
  }
  log->info("Particles request message has been handled successfully.");
  co_return Result{};
}

std::expected<cvm_runtime::services::transport::PartyTransportMessage, actask::GeneralError>
UpdateSecretDealer::build_party_message(const basic_types::PartyId& party,
                                        cvm_runtime::messages::UpdateComputeStateMachineMessage payload) const {
  auto signed_payload = secrets::sign(user_key_, payload);
  if (!signed_payload) return std::unexpected(actask::GeneralError(signed_payload.error().display()));
  auto message = cvm_runtime::messages::TransportMessage::from_compute(cm::ComputeManagerMessage::make<"UpdateSecret">(
      action_id(), cm::UpdateSecretComputeMessage::make<"StateMachine">(std::move(*signed_payload))));
  return cvm_runtime::services::transport::PartyTransportMessage{party, std::move(message)};
}

}  // namespace actions

}  // namespace corvane_client::managers::dealer
