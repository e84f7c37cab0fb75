// Reading and replacing the permissions of a stored item: no quote, no payment, no state machine.
// Each finds the cluster's parties, starts its action, then sends every party a signed request.
#include "client/managers/dealer/actions/permissions/retrieve.hpp"
#include "client/managers/dealer/actions/permissions/update.hpp"
#include "client/managers/dealer/api/common.hpp"
#include "client/managers/dealer/programs/requests.hpp"
#include "common.hpp"
#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/messages.hpp"

namespace corvane_client::managers::dealer {

namespace {

namespace cm = cvm_runtime::managers::compute::messages;
using actions::permissions::RetrievePermissionsDealer;
using actions::permissions::UpdatePermissionsDealer;
using messages::RetrievePermissionsError;
using messages::ScheduleRetrievePermissions;
using messages::ScheduleUpdatePermissions;
using messages::UpdatePermissionsError;

// Starts the action `A` over the cluster's parties; on a refusal the reply is answered with
// `DealerInitialization` and false is returned.
template <class A, class Context, class Answer, class E>
bool spawn_over(const Context& context, const cvm_runtime::Uuid& id, const std::vector<basic_types::PartyId>& parties,
                actask::Reply<Answer> reply) {
  // Null when the context holds a directory of another type; that is reported as an initialization
  // error below rather than dereferenced.
  auto* registry = programs::registry_of<A>(context.actions);
  auto base = actions::ActionBase<A>::context_for(context.party_id, parties, context.transport);
  if (!registry || !base) {
    // The ternary reads base's error only when the registry exists, since in that case the failure
    // must come from base. With no registry the fixed text is sent, whatever the state of base.
    std::move(reply).send(std::unexpected(E::template make<"DealerInitialization">(
        registry ? base.error().display() : std::string("no registry of the operation's actions"))));
    // False means the reply is used up. Callers must stop and report success, or the failure would
    // also be forwarded to an action that does not exist.
    return false;
  }
  // The cluster's parties plus this client itself. Unlike a computation, there are no result
  // parties to add.
  cvm_runtime::registry::AdmittedParties admitted(parties.begin(), parties.end());
  admitted.insert(context.party_id);
  // The lambda captures by reference and moves base into the action, so base is spent after this
  // call. The reply passes through the spawn and reaches the action as r.
  auto spawned = actions::spawn_dealer_action(
      *registry, id, std::move(admitted), std::move(reply), [&](actask::TaskSender<A>& self, actask::Reply<Answer> r) {
        return A(id, {self, std::move(*base)}, std::move(r), context.quote.clock);
      });
  // From here the action owns the reply, and the caller may only return errors, not answer them.
  if (spawned) return true;
  // On a refusal the reply comes back next to the error, so the requester still gets an answer.
  std::move(spawned.error().second)
      .send(std::unexpected(E::template make<"DealerInitialization">(spawned.error().first.display())));
  return false;
}

// `body` signed once and wrapped by `wrap`, the same bytes to every party, sent as one batch (the
// signature is deterministic: one signature per party would give these bytes again). Takes the body
// by value: a coroutine must not keep a reference to its caller's temporary.
template <class Body, class E, class Wrap>
boost::asio::awaitable<std::expected<void, E>> send_signed(
    std::shared_ptr<cvm_runtime::services::transport::TransportService> transport,
    const std::vector<basic_types::PartyId>& parties, Body body, const std::optional<user_keypair::UserKeypair>& key,
    Wrap wrap) {
  // Both callers reach this after their spawn, so a signing error is returned for the running
  // action to answer. Nothing has been sent at that point.
  auto signed_body = cvm_runtime::authentication_message::AuthenticationMessage<Body>::sign(key, body);
  if (!signed_body) co_return std::unexpected(E::template make<"DealerAuthentication">(signed_body.error()));
  // The wrap argument picks the variant of the compute manager's message, which lets one function
  // serve both operations. The signed body is moved in, and the finished message is then copied
  // per party.
  const auto message = cvm_runtime::messages::TransportMessage::from_compute(wrap(std::move(*signed_body)));
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> out;
  out.reserve(parties.size());
  for (const auto& party : parties) out.push_back({party, message});
  // The transport is held by a shared pointer taken by value, so the service stays alive while
  // this coroutine is suspended on the send.
  auto sending = transport->send_messages(std::move(out));
  auto sent = co_await std::move(sending);
  // A failed batch becomes ComputeScheduling without the transport's text, and it does not say
  // which party was not reached.
  if (!sent) co_return std::unexpected(E::template make<"ComputeScheduling">());
  co_return std::expected<void, E>{};
}

// The dealer steps; a failure before the spawn is answered here and returns success, a later one
// is returned for the running action.
boost::asio::awaitable<std::expected<void, RetrievePermissionsError>> retrieve_permissions(
    const RetrievePermissionsContext& context, cvm_runtime::Uuid id, ScheduleRetrievePermissions request,
    actask::Reply<ScheduleRetrievePermissions::Response> reply) {
  // The reply is handed over with the error to use. It returns as held only when discovery
  // succeeds, which is why the failure branch below sends nothing.
  auto fetching = api::fetch_discovery_result(
      std::move(reply),
      RetrievePermissionsError::make<"DealerInitialization">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::expected<void, RetrievePermissionsError>{};
  auto [held, discovery] = std::move(*fetched);
  // The error type appears in no parameter of spawn_over, so it can't be deduced; being the last
  // template argument, it forces all four to be spelled out. A false result means the requester
  // was already answered.
  if (!spawn_over<RetrievePermissionsDealer, RetrievePermissionsContext, ScheduleRetrievePermissions::Response,
                  RetrievePermissionsError>(context, id, discovery.parties, std::move(held)))
    co_return std::expected<void, RetrievePermissionsError>{};
  // The action is registered before this batch leaves, so it exists by the time a node can react
  // to the request. The body carries the action's id next to the cluster and store ids. discovery
  // and request live in this frame, which keeps the references passed here valid until the await
  // ends.
  auto sending = send_signed<cm::ScheduleRetrievePermissions, RetrievePermissionsError>(
      context.transport, discovery.parties, cm::ScheduleRetrievePermissions{request.cluster_id, id, request.store_id},
      request.user_key,
      [](auto m) { return cm::ComputeManagerMessage::make<"ScheduleRetrievePermissions">(std::move(m)); });
  co_return co_await std::move(sending);
}

// Takes the same path as retrieve_permissions: discovery, spawn, one signed batch. It differs in
// the action type, the error type and the body, which also carries the new permissions.
boost::asio::awaitable<std::expected<void, UpdatePermissionsError>> update_permissions(
    const UpdatePermissionsContext& context, cvm_runtime::Uuid id, ScheduleUpdatePermissions request,
    actask::Reply<ScheduleUpdatePermissions::Response> reply) {
  auto fetching = api::fetch_discovery_result(
      std::move(reply),
      UpdatePermissionsError::make<"DealerInitialization">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::expected<void, UpdatePermissionsError>{};
  auto [held, discovery] = std::move(*fetched);
  // Must come before the batch, for the action has to exist to take a later failure. On false the
  // reply is already answered, and success is returned.
  if (!spawn_over<UpdatePermissionsDealer, UpdatePermissionsContext, ScheduleUpdatePermissions::Response,
                  UpdatePermissionsError>(context, id, discovery.parties, std::move(held)))
    co_return std::expected<void, UpdatePermissionsError>{};
  // Logged only once the action runs, so a refused spawn leaves no such line.
  runtime::log::get("corvane_client::managers::dealer::api::update_permissions")
      ->info("Scheduling compute nodes for update permissions ID: {}", cvm_runtime::uuid_text(id));
  // The permissions are copied into the body together with the ids. The lambda only chooses the
  // message variant, after send_signed has made the signature over the body.
  auto sending = send_signed<cm::ScheduleUpdatePermissions, UpdatePermissionsError>(
      context.transport, discovery.parties,
      cm::ScheduleUpdatePermissions{request.cluster_id, id, request.store_id, request.permissions}, request.user_key,
      [](auto m) { return cm::ComputeManagerMessage::make<"ScheduleUpdatePermissions">(std::move(m)); });
  co_return co_await std::move(sending);
}

}  // namespace

// Turns the outcome of retrieve_permissions into the handler's result. Success means that the
// batch was sent or that the requester already has an error.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleRetrievePermissions request,
                                               actask::Reply<ScheduleRetrievePermissions::Response> reply) {
  constexpr const char* kHandler = "corvane_client::managers::dealer::handlers::schedule_retrieve_permissions";
  auto outer = programs::handler_span(manager, "runtime.handle.schedule_retrieve_permissions_dealer", kHandler);
  auto outer_entered = outer.enter();
  const cvm_runtime::Uuid id = programs::fresh_action_id();
  // The retrieve-secret span name and texts: retrieving permissions reads as retrieving a secret.
  auto inner = action_span("client.api.retrieve_secret", kHandler, id);
  auto inner_entered = inner.enter();
  auto running = retrieve_permissions(manager.context().retrieve_permissions, id, std::move(request), std::move(reply));
  auto outcome = co_await std::move(running);
  if (outcome) co_return HandlerResult{};
  // A DealerScheduling error becomes the handler's own error and is not passed to the action;
  // other errors go on to the forward below. The prefix ends in a colon and a space, so the
  // error's payload text follows it.
  if (auto failed = programs::scheduling_failure(outcome.error(), "failed to schedule retrieve secret on dealer: "))
    co_return std::unexpected(std::move(*failed));
  // This prefix has no trailing colon and space, so if the forward itself can't be sent, the
  // handler's error is this text alone, without the cause.
  auto forwarding = programs::forward_failure<"RetrievePermissions", dm::RetrievePermissionsDealerMessage,
                                              dm::RetrievePermissionsActionResult>(
      manager, id, std::move(outcome.error()), "error sending retrieve secret initialization error to dealer");
  co_return co_await std::move(forwarding);
}

// Here each returned error goes straight to the forward, with no separate branch for
// DealerScheduling as in the retrieving handler.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleUpdatePermissions request,
                                               actask::Reply<ScheduleUpdatePermissions::Response> reply) {
  constexpr const char* kHandler = "corvane_client::managers::dealer::handlers::schedule_update_permissions";
  auto outer = programs::handler_span(manager, "runtime.handle.schedule_update_permissions_dealer", kHandler);
  auto outer_entered = outer.enter();
  const cvm_runtime::Uuid id = programs::fresh_action_id();
  auto inner = action_span("api.update_permissions", kHandler, id);
  auto inner_entered = inner.enter();
  auto running = update_permissions(manager.context().update_permissions, id, std::move(request), std::move(reply));
  auto outcome = co_await std::move(running);
  // An error that was answered before the spawn also arrives as success, so the forward below only
  // runs when an action exists to receive it.
  if (outcome) co_return HandlerResult{};
  // The prefix ends in a colon and a space, so the cause of a failed forward is appended, unlike
  // in the retrieving handler.
  auto forwarding = programs::forward_failure<"UpdatePermissions", dm::UpdatePermissionsDealerMessage,
                                              dm::UpdatePermissionsActionResult>(
      manager, id, std::move(outcome.error()), "error sending update permissions initialization error to dealer: ");
  co_return co_await std::move(forwarding);
}

}  // namespace corvane_client::managers::dealer
