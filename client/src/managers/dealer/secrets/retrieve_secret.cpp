// Retrieving a secret: the API body, its schedule handler and the retrieve dealer action.
#include "common.hpp"

namespace corvane_client::managers::dealer {

namespace {

// The first name is the log target handed to run_schedule, the second names both the logger and
// the span target of the retrieve action's message handler.
constexpr const char* kScheduleRetrieveHandler = "corvane_client::managers::dealer::handlers::schedule_retrieve_secret";
constexpr const char* kRetrieveActionHandlers = "corvane_client::managers::dealer::actions::retrieve_secret::handlers";

namespace cm = cvm_runtime::managers::compute::messages;
using RetrieveAnswer = messages::ScheduleRetrieveSecret::Response;
using RetrieveFailure = secrets::ApiFailure<RetrieveSecretError>;

// Runs the whole client side of a retrieval in a fixed order: discover the cluster, build the
// state machine, spawn the dealer action, then ask the nodes. The action is spawned before the
// first request leaves, so it already exists when a fast node answers.
boost::asio::awaitable<secrets::ApiResult<RetrieveSecretError>> retrieve_secret(
    const RetrieveSecretContext& context, cvm_runtime::Uuid action_id, messages::ScheduleRetrieveSecret request,
    actask::Reply<RetrieveAnswer> reply) {
  // The one reply travels through the steps: take empties held, and a step that succeeds gives the
  // reply back, to be put in again with emplace. When a step fails, held stays empty, so those
  // paths return the error directly.
  std::optional<actask::Reply<RetrieveAnswer>> held;
  held.emplace(std::move(reply));
  // Answers the requester and gives the same error to the caller. It takes the reply out of held,
  // so it may be used only while held is full, which here means between the factory step and the
  // spawn.
  auto fail = [&](RetrieveSecretError e) -> secrets::ApiResult<RetrieveSecretError> {
    secrets::take(held).send(RetrieveAnswer(std::unexpected(e)));
    return std::unexpected(RetrieveFailure{std::move(e)});
  };
  auto fetched_op = api::fetch_discovery_result(
      secrets::take(held), RetrieveSecretError::make<"DealerScheduling">(std::string("fetch discovery result error")),
      context.cluster_discovery, request.cluster_id);
  auto fetched = co_await std::move(fetched_op);
  if (!fetched) co_return std::unexpected(RetrieveFailure{std::move(fetched.error())});
  held.emplace(std::move(fetched->first));
  api::DiscoveryResult discovery = std::move(fetched->second);

  auto initialised = secrets::init_state_machine_factory(
      secrets::take(held),
      RetrieveSecretError::make<"DealerInitialization">(std::string("build state machine factory error")), discovery,
      context.party_id, discovery.parties);
  if (!initialised) co_return std::unexpected(RetrieveFailure{std::move(initialised.error())});
  held.emplace(std::move(initialised->first));
  // From here to the spawn the reply is back in held, so a failure has to be sent through fail or
  // the requester would not get the error.
  auto base_context =
      actions::ActionBase<actions::RetrieveDealer>::context_for(request.party_id, discovery.parties, context.transport);
  if (!base_context) co_return fail(RetrieveSecretError::make<"DealerInitialization">(base_context.error().display()));
  auto machine = initialised->second->build_retrieve_secret_dealer();
  if (!machine) co_return fail(RetrieveSecretError::make<"DealerInitialization">(machine.error().display()));
  auto clock = context.quote.clock;
  // The builder moves the context and the machine out of this frame, so it can run only once. The
  // reply goes into the action, which answers the requester from now on; that is why the failures
  // below only return, with the second field set to true, and do not call fail.
  auto spawned = secrets::spawn(
      secrets::registry_of<actions::RetrieveDealer>(context), action_id, discovery.parties, secrets::take(held),
      [&](actask::TaskSender<actions::RetrieveDealer>& self, actask::Reply<RetrieveAnswer> taken) {
        return actions::RetrieveDealer(action_id, {self, std::move(*base_context)}, std::move(taken),
                                       std::move(*machine), clock);
      });
  if (!spawned) co_return std::unexpected(RetrieveFailure{std::move(spawned.error())});

  // Every party receives the same request: its signature (deterministic) is made once, before
  // anything is sent.
  auto signed_body = secrets::sign(
      request.user_key, cm::ScheduleRetrieveSecret{action_id, request.store_id, request.secret_id, request.cluster_id});
  if (!signed_body)
    co_return std::unexpected(
        RetrieveFailure{RetrieveSecretError::make<"DealerAuthentication">(signed_body.error()), true});
  // One message per discovered party, each with its own copy of the signed body: three parties
  // give three messages with one and the same signature. The body is copied and not moved because
  // the next round of the loop needs it again.
  std::vector<cvm_runtime::services::transport::PartyTransportMessage> batch;
  for (const auto& party : discovery.parties) {
    batch.push_back({party, cvm_runtime::messages::TransportMessage::from_compute(
                                cm::ComputeManagerMessage::make<"ScheduleRetrieveSecret">(*signed_body))});
  }
  auto sent_op = context.transport->send_messages(std::move(batch));
  auto sent = co_await std::move(sent_op);
  // The transport's own error text is not passed on; the caller sees only that scheduling on the
  // nodes failed.
  if (!sent) co_return std::unexpected(RetrieveFailure{RetrieveSecretError::make<"ComputeScheduling">(), true});
  co_return secrets::ApiResult<RetrieveSecretError>{};
}

}  // namespace

namespace messages {

// The lambda refers to request and reply in this coroutine's frame. The operation is therefore
// awaited here and not handed to the caller, as the frame must live until it has ended. Both are
// moved out on the call, so the lambda can run only once.
boost::asio::awaitable<HandlerResult> schedule(DealerManager& manager, ScheduleRetrieveSecret request,
                                               actask::Reply<ScheduleRetrieveSecret::Response> reply) {
  const RetrieveSecretContext& context = manager.context().retrieve_secret;
  auto returned_op = secrets::run_schedule<cvm_runtime::actions::routes::RetrieveSecret, RetrieveSecretError>(
      manager, "runtime.handle.schedule_retrieve_secret_dealer", kScheduleRetrieveHandler,
      ScheduleTexts{"failed to schedule retrieve secret on dealer: ",
                    "error sending retrieve secret initialization error to dealer"},
      "client.api.retrieve_secret",
      [&](cvm_runtime::Uuid id) { return retrieve_secret(context, id, std::move(request), std::move(reply)); });
  co_return co_await std::move(returned_op);
}

}  // namespace messages

namespace actions {

// Turns the action's outcome into the requester's reply. A success outcome carries just an id, so
// the value comes from restored_, which has to be set before the action completes; a success
// without it becomes an error. The value is moved out, so a second call would not find it intact.
RetrieveAnswer RetrieveDealer::answer(Outcome outcome) {
  if (auto* failed = std::get_if<1>(&outcome)) return RetrieveAnswer(std::unexpected(std::move(failed->error)));
  if (!restored_)
    return RetrieveAnswer(
        std::unexpected(RetrieveSecretError::make<"DealerUnexpectedError">(std::string("restored secret not found"))));
  return std::pair<cvm_runtime::Uuid, basic_types::UserValue>{action_id(), std::move(*restored_)};
}

// Takes two kinds of message: reports of how the action ended at a party, and shares for the state
// machine. Failures are not returned to the task: each path ends in an empty Result, and a machine
// failure is reported through fail_locally_then_tell.
boost::asio::awaitable<RetrieveDealer::Result> RetrieveDealer::handle(
    basic_types::PartyMessage<dm::RetrieveSecretDealerMessage> message) {
  // Looked up once: loggers live as long as the process.
  static const auto& log = runtime::log::lasting(kRetrieveActionHandlers);
  // The action's text is built only when info logging is on; otherwise an empty span is entered.
  auto span = log->should_log(spdlog::level::info)
                  ? runtime::Span::make("actions.retrieve_secret.dealer.handlers.message", kRetrieveActionHandlers,
                                        {{"self", fmt()}})
                  : runtime::Span();
  auto entered = span.enter();
  basic_types::PartyId party = std::move(message.party);
  if (auto* result = message.message.get_if<"ActionResult">()) {
    accept_result({std::move(party), std::move(result->message)});
    notify_progress();
    co_return Result{};
  }
  auto& contribution = message.message.get_if<"StateMachine">()->message;
  // The sender is checked before its shares reach the machine, and a dropped message does not
  // count as progress.
  if (!secrets::listed(context(), party)) {
    log->warn("Received message from unexpected party {}", party);
    co_return Result{};
  }
  log->info("Handling unmask secret request message from party {}", party);
  notify_progress();
  log->info("Updating lambda shares.");
  // Shares add up in machine_ from message to message. An empty output means more are needed, a
  // final output is the restored value, and an output of another kind is treated as an invalid
  // state.
  auto output = machine_.handle_message({party, std::move(contribution)});
  std::string failure;
  std::string failure_debug;
  if (!output) {
    failure = output.error().display();
    failure_debug = output.error().debug();
  } else if (output->is_empty()) {
    log->info("Waiting for blinding factors");
    co_return Result{};
  } else if (auto* value = output->final_output()) {
    // Restored: the requester gets the value now, the nodes hear of the success afterwards. The
    // action's own report is not compared with the success values the nodes sent before it: the
    // value is restored whatever they said.
    restored_ = std::move(*value);
    // answer reads restored_, so the assignment above has to come before this call.
    complete(dm::RetrieveSecretActionResult::ok(action_id(), action_id()).result);
    cvm_runtime::actions::action::stop(*this);
    // The empty list is where a computation passes its result parties; a retrieval passes none.
    auto batch = cvm_runtime::actions::result_messages<routes::RetrieveSecret>(
        context(), action_id(), dealer(), {}, dm::RetrieveSecretActionResult::ok(action_id(), action_id()));
    batch.erase(batch.begin());  // the dealer's copy: this action has ended
    auto told_op = context().transport->send_messages(std::move(batch));
    auto told = co_await std::move(told_op);
    // Logged and nothing more: the requester's outcome was settled before the nodes were told.
    if (!told) log->debug("Telling the nodes of the retrieval failed: {}", told.error().display());
    co_return Result{};
  } else {
    failure = failure_debug = "invalid state";
  }
  log->warn("Failed to handle retrieve secret state machine message: {}", failure);
  auto error = RetrieveSecretError::make<"DealerUnexpectedError">(failure);
  // Logged before the error is moved into the operation below.
  log->error("{}", error.debug());
  auto awaited_op =
      cvm_runtime::actions::fail_locally_then_tell<routes::RetrieveSecret>(*this, context(), std::move(error));
  co_await std::move(awaited_op);
  co_return Result{};
}

}  // namespace actions

}  // namespace corvane_client::managers::dealer
