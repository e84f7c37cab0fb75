/*
 * Collects the compute parties' partial results on a result party, rebuilds the outputs, stores
 * them, and tells both the local event reader and the other parties how the computation ended.
 * Partial results feed the state machine; once it yields a final output, finish stores, pushes the
 * event and announces, in that order. Reports from other parties and the watchdog's timeout arrive
 * as separate messages and can end the action too. The flags stored_, event_pushed_ and finished_
 * record how far finish got, and the failure paths read them to decide what to undo and whom to
 * tell. start has to run first, as it sets up the watchdog.
 */
#include "client/managers/result/actions/compute.hpp"

#include <algorithm>

#include "client/managers/result/events.hpp"
#include "client/managers/result/outputs.hpp"
#include "cvm_runtime/actions/result_broadcast.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/span.hpp"

namespace corvane_client::managers::result::actions {

namespace {
constexpr const char* kHandlers = "corvane_client::managers::result::actions::compute::handlers";
// Looked up once: loggers live as long as the process.
const std::shared_ptr<spdlog::logger>& log() {
  // lasting gives a logger that can be kept by reference for good, so the lookup runs on the first
  // call only.
  static const auto& logger = runtime::log::lasting(kHandlers);
  return logger;
}
using cvm_runtime::actions::compute::errors::ComputeError;
using Route = cvm_runtime::actions::routes::Compute;
namespace amsg = cvm_runtime::actions::action::msg;

// The action's name is made only when the span is.
runtime::Span span(const char* name, const ComputeResult& self) {
  if (!log()->should_log(spdlog::level::info)) return runtime::Span();
  return runtime::Span::make(name, kHandlers, {{"self", self.fmt()}});
}
}  // namespace

// The action takes the computation's id as its own. dealer_party_ is kept apart from the dealer in
// base's context: the first is the party that dealt the computation, the second is the name under
// which this action files its own success.
ComputeResult::ComputeResult(cvm_runtime::Uuid compute_id, basic_types::PartyId dealer_party,
                             std::vector<basic_types::PartyId> result_parties,
                             dealer::actions::ActionBase<ComputeResult> base, std::shared_ptr<ResultStorage> storage,
                             cvm_sm::ComputeResultMachine machine, math::EncodedModulo prime, ComputeEventSender events,
                             std::shared_ptr<actask::Clock> clock, std::chrono::steady_clock::duration idle_limit)
    : base_(std::move(base)),
      dealer_party_(std::move(dealer_party)),
      result_parties_(std::move(result_parties)),
      storage_(std::move(storage)),
      machine_(std::move(machine)),
      prime_(prime),
      events_(std::move(events)),
      action_id_(compute_id),
      clock_(std::move(clock)),
      idle_limit_(idle_limit) {}

// Keeps only an error; a success leaves ended_with_ empty. It is a plain function and cannot await
// the event push, so the handler of action results looks at ended_with_ afterwards and reports
// from there.
void ComputeResult::complete(Outcome outcome) {
  if (auto* failed = std::get_if<amsg::Err<ComputeError>>(&outcome)) ended_with_ = std::move(failed->error);
}

// Tells the event reader of a failure, unless an event was already pushed or tried.
boost::asio::awaitable<void> ComputeResult::report_failure(ComputeError error) {
  if (event_pushed_) co_return;
  // Set before the await, so that a call made while the push is waiting returns at once. It stays
  // set when the push fails: the event is then logged as dropped and not tried again.
  event_pushed_ = true;
  auto pushing = push_event(events_, ComputeFinished{action_id_, std::unexpected(std::move(error))});
  auto pushed = co_await std::move(pushing);
  if (!pushed)
    log()->error("Dropped the Finished event of computation {}: {}", cvm_runtime::uuid_text(action_id_),
                 pushed.error());
}

// progress_ is filled in by start; before that there is no watchdog to tell and the call does
// nothing.
void ComputeResult::notify_progress() {
  if (progress_) progress_->mark(clock_->now());
}

// Compute parties come from the action's context, result parties from the list given at
// construction. The two checks are separate because only compute parties may send partial results,
// while both groups may report an ending.
bool ComputeResult::is_compute_party(const basic_types::PartyId& party) const {
  const auto& parties = base_.context.parties;
  return std::find(parties.begin(), parties.end(), party) != parties.end();
}
bool ComputeResult::is_result_party(const basic_types::PartyId& party) const {
  return std::find(result_parties_.begin(), result_parties_.end(), party) != result_parties_.end();
}

boost::asio::awaitable<ComputeResult::Result> ComputeResult::start() {
  auto timeouts = actask::watchdog::WatchdogTimeouts{}.with_idle(idle_limit_);
  // The watchdog gets this action's own mailbox, so a timeout arrives as an ActorTimedOut message
  // and is handled like the others.
  auto made = Watchdog::from_timeouts(timeouts, base_.task_sender.mailbox, clock_);
  // Unlike the dealer actions, a compute result never runs unwatched: without its watchdog the
  // start fails and the task does not start.
  if (!made) co_return std::unexpected(Error(made.error().display()));
  auto* rt = runtime::Runtime::current();
  if (!rt) co_return std::unexpected(Error("no runtime to spawn the watchdog on"));
  // The progress handle has to be taken before the watchdog is moved into spawn on the next line.
  progress_ = made->progress();
  watchdog_.emplace(Watchdog::spawn(*rt, std::move(*made)));
  co_return Result{};
}

// Sends the given outcome for this computation, success or error, to the parties. A failed send is
// returned, and each caller decides what it means.
boost::asio::awaitable<std::expected<void, actask::GeneralError>> ComputeResult::announce(Outcome outcome) {
  // The messages are made from the action's own party lists, in place: no copy of them per announcement.
  auto messages = cvm_runtime::actions::result_messages<Route>(
      base_.context, action_id_, dealer_party_, result_parties_, ActionResult{action_id_, std::move(outcome)});
  auto sent = co_await base_.context.transport->send_messages(std::move(messages));
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

// Carries the recovered values through to the announcement and stops at the first step that fails,
// returning its text. It undoes nothing itself: the caller does so from the flags set on the way.
boost::asio::awaitable<std::expected<void, std::string>> ComputeResult::finish(
    cvm_sm::compute::result::OutputValues recovered) {
  auto outputs = user_outputs(recovered, prime_);
  if (!outputs) co_return std::unexpected(std::move(outputs.error()));
  // The outputs are copied into storage because the event below needs them as well.
  auto creating = storage_->create(action_id_, ComputedResult{*outputs});
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(created.error().display());
  // Set only after the create succeeded, so a rollback removes only what was really written.
  stored_ = true;
  // From here report_failure stays silent: the reader gets this event and not a second one for the
  // same computation.
  event_pushed_ = true;
  auto pushing = push_event(events_, ComputeFinished{action_id_, std::move(*outputs)});
  auto pushed = co_await std::move(pushing);
  if (!pushed) {
    log()->error("Dropped the Finished event of computation {}: {}", cvm_runtime::uuid_text(action_id_),
                 pushed.error());
    co_return std::unexpected("Finished event not delivered: " + pushed.error());
  }
  // Success is announced only once the outputs are stored and the event is out.
  auto announcing = announce(amsg::Ok<cvm_runtime::Uuid>{action_id_});
  auto announced = co_await std::move(announcing);
  if (!announced) co_return std::unexpected(announced.error().display());
  // Set last, when the success announcement has been sent. After this a late error from another
  // party no longer removes the outputs, and a timeout no longer announces a failure.
  finished_ = true;
  co_return std::expected<void, std::string>{};
}

// Feeds one partial result to the machine. While more are needed it returns early; otherwise it
// either finishes the computation or rolls back, reports the failure and stops.
boost::asio::awaitable<ComputeResult::Result> ComputeResult::handle(
    basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage> message) {
  auto entered_span = span("actions.compute.result.handlers.result_request", *this);
  auto entered = entered_span.enter();
  // Checked before notify_progress, so messages from outsiders do not put off the idle timeout.
  if (!is_compute_party(message.party)) {
    log()->warn("Received message from unexpected party: {}", message.party);
    co_return Result{};
  }
  log()->info("Handling result request message from {}", message.party);
  log()->info("Updating partial result on state.");
  notify_progress();
  auto outcome = machine_.handle_message(std::move(message));
  std::optional<std::string> failure;
  if (!outcome) {
    failure = outcome.error().display();
    log()->warn("Failed to handle compute result state machine message: {}", outcome.error().debug());
  } else if (outcome->is_messages()) {
    // This action has no use for messages from its machine: only an empty or a final output lets
    // it go on.
    failure = "invalid state";
    log()->warn("Failed to handle compute result state machine message: invalid state");
  } else if (outcome->is_empty()) {
    log()->info("Result node is waiting more partial results");
    co_return Result{};
  } else {
    auto finishing = finish(std::move(*outcome->final_output()));
    auto finished = co_await std::move(finishing);
    if (!finished) {
      failure = finished.error();
      log()->warn("Failed to handle compute result state machine message: {}", finished.error());
    }
  }
  // Machine errors, the invalid state and each failing step of finish meet here, so cleanup and
  // reporting are written once.
  if (failure) {
    // A failure before the store step has nothing to remove. If finish stored the outputs and a
    // later step failed, they are taken out again.
    if (stored_) {
      auto removing = storage_->remove(action_id_);
      if (!(co_await std::move(removing))) log()->error("Error while rollback was executed.");
      stored_ = false;
    }
    auto error = ComputeError::make<"ResultUnexpectedError">(std::move(*failure));
    log()->error("{}", error.debug());
    // The reader hears first; the parties' sends may wait on the network.
    auto reporting = report_failure(error);
    co_await std::move(reporting);
    // The error is moved only now; report_failure above was given a copy.
    auto announcing = announce(amsg::Err<ComputeError>{std::move(error)});
    auto announced = co_await std::move(announcing);
    if (!announced) log()->error("Failed to send action result: {}", announced.error().display());
    // Needed because telling the others does not end this action: it would go on waiting for
    // messages.
    cvm_runtime::actions::action::stop(*this);
    co_return Result{};
  }
  // This party's own success counts at once; the action ends when every result party's is in.
  cvm_runtime::actions::action::process_action_result(
      *this, basic_types::PartyMessage<ActionResult>{base_.context.dealer, ActionResult::ok(action_id_, action_id_)});
  co_return Result{};
}

// Handles another party's report of how the computation ended. An error rolls back and is passed
// to the event reader; a success is only counted.
boost::asio::awaitable<ComputeResult::Result> ComputeResult::handle(basic_types::PartyMessage<ActionResult> message) {
  auto entered_span = span("actions.compute.result.handlers.action_result", *this);
  auto entered = entered_span.enter();
  const auto& party = message.party;
  if (!(party == dealer_party_) && !is_compute_party(party) && !is_result_party(party)) {
    log()->warn("Received message from unexpected party: {}", party);
    co_return Result{};
  }
  // A report for a different computation is dropped here, since an error in it would otherwise
  // remove this computation's outputs.
  if (!(message.message.action_id == action_id_)) {
    log()->warn("Ignoring a result for {} from {} that names computation {}", fmt(), party,
                cvm_runtime::uuid_text(message.message.action_id));
    co_return Result{};
  }
  // Comes before process_action_result, which takes the message over. Once finished_ is set the
  // outputs stay, whatever another party reports.
  if (std::holds_alternative<amsg::Err<ComputeError>>(message.message.result) && !finished_) {
    auto removing = storage_->remove(action_id_);
    if (!(co_await std::move(removing))) log()->error("Error while rollback was executed.");
    stored_ = false;
  }
  cvm_runtime::actions::action::process_action_result(*this, std::move(message));
  notify_progress();
  // Filled by complete when the outcome was an error. The report gets a copy, and does nothing if
  // an event has already gone out.
  if (ended_with_) {
    auto reporting = report_failure(*ended_with_);
    co_await std::move(reporting);
  }
  co_return Result{};
}

// Reached when no progress was marked for the length of the idle limit. The action is stopped
// first, then the reader and the parties are told.
boost::asio::awaitable<ComputeResult::Result> ComputeResult::handle(actask::watchdog::ActorTimedOut) {
  log()->warn("Stopping {} because we timed out", fmt());
  cvm_runtime::actions::action::stop(*this);
  auto reporting = report_failure(ComputeError::make<"TimedOut">());
  co_await std::move(reporting);
  // After an announced success only the other parties' reports were outstanding, so a failure sent
  // now would contradict it. The result of the send is ignored because the action has already been
  // stopped.
  if (!finished_) {
    auto announcing = announce(amsg::Err<ComputeError>{ComputeError::make<"TimedOut">()});
    (void)co_await std::move(announcing);
  }
  co_return Result{};
}

}  // namespace corvane_client::managers::result::actions
