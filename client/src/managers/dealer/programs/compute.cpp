// Scheduling a computation: the cluster, the quote input of the request's own secrets, the
// leader's signed quote, the booking, the compute state machine, the compute dealer action, then
// the signed announcement to every result party and the signed request to every compute node.
#include <utility>
#include "client/managers/dealer/actions/compute/action.hpp"
#include "client/managers/dealer/api/common.hpp"
#include "client/managers/dealer/api/quote.hpp"
#include "client/managers/dealer/api/quote_input.hpp"
#include "client/managers/dealer/programs/requests.hpp"

#include "../secrets/common.hpp"
#include "common.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_sm/factory/factory.hpp"

namespace corvane_client::managers::dealer {

namespace {

// Log target of the booking failure in compute; the factory warning there uses api::kApiTarget
// instead.
constexpr const char* kTarget = "corvane_client::managers::dealer::api::compute";
namespace cm = cvm_runtime::managers::compute::messages;
namespace rm = cvm_runtime::managers::result::messages;
namespace msgs = cvm_runtime::messages;
using actions::compute::ComputeDealer;
using cvm_runtime::authentication_message::AuthenticationMessage;
using messages::ComputeError;
using messages::ScheduleCompute;
using Answer = ScheduleCompute::Response;
using Outcome = std::expected<void, ComputeError>;

// The quote's counts as the payer books them (the two kind enumerations share their order).
payments::PreprocessingElementRequirements booked(
    const cvm_runtime::messages::PreprocessingElementRequirements& quoted) {
  // Each kind is converted by its numeric value, so a kind with value 2 on the quote side is
  // booked as the payments kind with value 2. Inserting or reordering an enumerator on one side
  // alone would still compile and would book counts under the wrong kind. An empty quote gives
  // empty counts.
  payments::PreprocessingElementRequirements out;
  for (const auto& [kind, count] : quoted.requirements)
    out.counts.emplace(static_cast<payments::PreprocessingElement>(static_cast<std::uint8_t>(kind)), count);
  return out;
}

// Ends a failure that happens while no action exists yet. The requester gets the error through the
// reply, and the returned success tells schedule that nothing is left to forward. Returning the
// error as well would make schedule address an action that was never spawned.
Outcome answered(actask::Reply<Answer> reply, ComputeError error) {
  std::move(reply).send(std::unexpected(std::move(error)));
  return Outcome{};
}

// Runs after the spawn, so its errors are returned and reach the requester through the running
// action. The reference parameters must outlive the whole await; compute keeps them in its own
// coroutine frame and awaits this call before it goes on.
boost::asio::awaitable<Outcome> schedule_result_nodes(const ComputeContext& context, const cvm_runtime::Uuid& id,
                                                      const api::DiscoveryResult& discovery,
                                                      const std::vector<basic_types::PartyId>& result_parties,
                                                      const std::optional<user_keypair::UserKeypair>& key) {
  // The degree field carries the constant 1: result parties take the cluster's degree from its
  // descriptor.
  constexpr std::uint64_t kAnnouncedDegree = 1;
  // Carries both party lists: the cluster's nodes from discovery and the parties that receive
  // results, together with the cluster's prime.
  const auto announcement = rm::ScheduleComputeResult::new_(id, context.party_id, discovery.parties, result_parties,
                                                            kAnnouncedDegree, discovery.prime);
  // Every result party receives the same announcement: it is signed once (and not at all when
  // there is none).
  if (result_parties.empty()) co_return Outcome{};
  auto signed_announcement = AuthenticationMessage<rm::ScheduleComputeResult>::sign(key, announcement);
  if (!signed_announcement)
    co_return std::unexpected(ComputeError::make<"ResultNodeAuthentication">(signed_announcement.error()));
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> out;
  for (const auto& party : result_parties) {
    // The signed announcement is copied, not moved, because the next iteration needs it again.
    // With three result parties the batch holds three messages around one signature.
    out.push_back({party, msgs::TransportMessage::from_result(
                              rm::ResultManagerMessage::make<"ScheduleComputeResult">(*signed_announcement))});
  }
  auto sending = context.transport->send_messages(std::move(out));
  auto sent = co_await std::move(sending);
  // The transport's own error is dropped here; the requester only learns that scheduling the
  // result parties failed.
  if (!sent) co_return std::unexpected(ComputeError::make<"ResultScheduling">());
  co_return Outcome{};
}

// The request is taken by value, since the coroutine signs it after the caller has given it up.
// Parties and key stay references and must live until the await ends.
boost::asio::awaitable<Outcome> schedule_compute_nodes(const ComputeContext& context, cm::ScheduleCompute request,
                                                       const std::vector<basic_types::PartyId>& parties,
                                                       const std::optional<user_keypair::UserKeypair>& key) {
  // Signed once; the same signed request goes to every node.
  auto signed_request = AuthenticationMessage<cm::ScheduleCompute>::sign(key, request);
  if (!signed_request) co_return std::unexpected(ComputeError::make<"DealerAuthentication">(signed_request.error()));
  // The signed request is moved into one message, and the loop below copies that message for each
  // node.
  const auto message = msgs::TransportMessage::from_compute(
      cm::ComputeManagerMessage::make<"ScheduleCompute">(std::move(*signed_request)));
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> out;
  for (const auto& party : parties) out.push_back({party, message});
  auto sending = context.transport->send_messages(std::move(out));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(ComputeError::make<"ComputeScheduling">());
  co_return Outcome{};
}

// The dealer steps. A failure before the spawn is answered here and returns success; a failure
// after it is returned, for the running action.
boost::asio::awaitable<Outcome> compute(const ComputeContext& context, cvm_runtime::Uuid id, ScheduleCompute request,
                                        actask::Reply<Answer> reply) {
  // Read once from the bindings and used in three places: the parties admitted to the action, the
  // announcement, and the request to the nodes. All three must name the same parties.
  const std::vector<basic_types::PartyId> result_parties = request.bindings.output_parties();
  // The reply goes in together with the error to answer with. It comes back as held only on
  // success, so the failure branch below has nothing left to send and just returns success.
  auto fetching = api::fetch_discovery_result(
      std::move(reply), ComputeError::make<"DealerInitialization">(std::string("error fetching discovery result")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return Outcome{};
  auto [held, discovery] = std::move(*fetched);

  // Yields two things with different uses: the encoded secrets feed the local state machine, while
  // the inputs go to the quote and later into the request to the nodes. It needs the prime, so it
  // can't run before discovery.
  auto quote_input = api::build_quote_input(request.secrets, discovery.prime);
  if (!quote_input)
    co_return answered(std::move(held), ComputeError::make<"DealerUnexpectedError">(quote_input.error().display()));

  // Everything that can fail without the nodes is checked before the quote and the booking: the
  // factory, the machine over the request's own secrets (given the parties in ascending order),
  // the action's registry and id, the user key.
  // The cluster view's factory is built once and shared with the secret operations on it.
  auto factory = secrets::initialized_factory(discovery, context.party_id, discovery.parties);
  if (!factory) {
    // The detailed reason goes to the log only; the requester gets a fixed text.
    runtime::log::get(api::kApiTarget)->warn("Failed to initialize state machine factory: {}", factory.error());
    co_return answered(std::move(held),
                       ComputeError::make<"DealerInitialization">(std::string("build state machine error")));
  }
  auto* registry = programs::registry_of<ComputeDealer>(context.actions);
  auto base = actions::ActionBase<ComputeDealer>::context_for(context.party_id, discovery.parties, context.transport);
  // When both are missing, the registry text wins. The base error is read only if the registry
  // exists, which guarantees that base holds an error at that point.
  if (!registry || !base) {
    const std::string text = !registry ? "no registry of compute actions" : base.error().display();
    co_return answered(std::move(held), ComputeError::make<"DealerInitialization">(text));
  }
  // The exchange takes the secrets out and leaves an empty value behind, while quote_input->inputs
  // stays usable for the steps below. base->parties must be read here, because the spawn moves
  // base away.
  auto machine = (*factory)->build_compute_dealer(
      secrets::machine_secrets(std::exchange(quote_input->encoded_secrets, {})), base->parties);
  if (!machine)
    co_return answered(std::move(held),
                       ComputeError::make<"DealerInitialization">(std::string("factory not initialized")));
  // Tested before the booking so that a clash of ids is answered without paying. The spawn below
  // still has its own refusal branch.
  if (registry->contains(id))
    co_return answered(std::move(held), ComputeError::make<"DealerInitialization">(std::string("duplicate action id")));
  // Both later signatures use this key. Without this test a missing key would only show up once
  // the quote was fetched, the booking made and the action started.
  if (!request.user_key)
    co_return answered(
        std::move(held),
        ComputeError::make<"DealerAuthentication">(cvm_runtime::authentication_message::AuthenticationError(
            cvm_runtime::authentication_message::AuthenticationError::Kind::PasswordAuthenticationNotSupported)));

  // The inputs are copied into the quote request because the same inputs are sent to the nodes
  // later. The quote is asked of the cluster's leader, for the program named in the bindings.
  auto quoting = api::get_signed_quote(
      context.quote,
      actions::quote::QuoteRequest{request.cluster_id, quote_input->inputs,
                                   cvm_runtime::managers::coordination::messages::QuotedOperation::make<"Compute">(
                                       request.bindings.program_id())},
      discovery.leader);
  auto quoted = co_await std::move(quoting);
  if (!quoted)
    co_return answered(std::move(held), ComputeError::make<"DealerUnexpectedError">(quoted.error().display()));
  // Both names refer into quoted. The quote's requirements decide what is booked, and the signed
  // form travels to the nodes with the proof.
  auto& [signed_quote, quote] = *quoted;

  // Starts out as an error, so a context without a payer takes the same failure branch as a
  // refused booking. With a payer, the booking's result replaces it.
  std::expected<std::vector<std::uint8_t>, actask::GeneralError> proof =
      std::unexpected(actask::GeneralError("no payment service"));
  if (context.payer) {
    auto booking = context.payer->book_service(
        payments::msg::BookService{payments::BOOK_SERVICE_PRICE, request.cluster_id, booked(quote.requirements)});
    proof = co_await std::move(booking);
  }
  if (!proof) {
    const std::string text = "Booking service for compute failed: " + proof.error().display();
    runtime::log::get(kTarget)->error("error_msg={}", text);
    co_return answered(std::move(held), ComputeError::make<"DealerInitialization">(text));
  }

  // The parties admitted to the action: the cluster's nodes, the result parties and this client
  // itself. Result parties come from the bindings and need not be cluster nodes, so they are added
  // separately.
  cvm_runtime::registry::AdmittedParties admitted(discovery.parties.begin(), discovery.parties.end());
  admitted.insert(result_parties.begin(), result_parties.end());
  admitted.insert(context.party_id);
  // The lambda moves base and machine into the action, so neither may be used after this call. The
  // reply is handed over too and is replaced by the one the lambda receives as r.
  auto spawned =
      actions::spawn_dealer_action(*registry, id, std::move(admitted), std::move(held),
                                   [&](actask::TaskSender<ComputeDealer>& self, actask::Reply<Answer> r) {
                                     return ComputeDealer(id, result_parties, {self, std::move(*base)}, std::move(r),
                                                          std::move(*machine), request.user_key, context.quote.clock);
                                   });
  // A refusal gives the reply back as the second half of the error, which is the only way left to
  // answer the requester here.
  if (!spawned)
    co_return answered(std::move(spawned.error().second),
                       ComputeError::make<"DealerInitialization">(spawned.error().first.display()));

  // From here on the action answers the requester.
  auto announcing = schedule_result_nodes(context, id, discovery, result_parties, request.user_key);
  auto announced = co_await std::move(announcing);
  // A failed announcement stops here, so the compute nodes are not asked to start. The error goes
  // to the action, which now owns the reply.
  if (!announced) co_return announced;
  // Filled by position, so the order must match the fields of cm::ScheduleCompute. Variables,
  // inputs, proof and signed quote are moved because this is their last use; the user key stays in
  // request for the signature below.
  cm::ScheduleCompute wire{result_parties,
                           id,
                           request.cluster_id,
                           request.store_ids,
                           std::move(request.public_variables),
                           std::move(quote_input->inputs),
                           request.bindings,
                           std::move(*proof),
                           std::move(signed_quote)};
  auto scheduling = schedule_compute_nodes(context, std::move(wire), discovery.parties, request.user_key);
  co_return co_await std::move(scheduling);
}

}  // namespace

// Creates the id and passes it to the span, the action, the outgoing messages and the failure
// forward, so that all of them refer to one operation.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleCompute request,
                                               actask::Reply<Answer> reply) {
  constexpr const char* kHandler = "corvane_client::managers::dealer::handlers::schedule_compute";
  auto outer = programs::handler_span(manager, "runtime.handle.schedule_compute_dealer", kHandler);
  auto outer_entered = outer.enter();
  const cvm_runtime::Uuid id = programs::fresh_action_id();
  auto inner = action_span("client.api.schedule_compute", kHandler, id);
  auto inner_entered = inner.enter();
  auto running = compute(manager.context().compute, id, std::move(request), std::move(reply));
  auto outcome = co_await std::move(running);
  // Success covers two cases: both batches were sent, or an earlier failure was already answered
  // through the reply.
  if (outcome) co_return HandlerResult{};
  // The prefix ends in a colon and a space, so the text of a failed send is appended to it.
  auto forwarding = programs::forward_failure<"Compute", dm::ComputeDealerMessage, dm::ComputeActionResult>(
      manager, id, std::move(outcome.error()), "error sending compute initialization error to dealer: ");
  co_return co_await std::move(forwarding);
}

}  // namespace corvane_client::managers::dealer
