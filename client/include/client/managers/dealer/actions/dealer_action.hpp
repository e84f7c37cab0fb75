// The skeleton that every dealer operation's action shares.
//
// A dealer action is a short-lived task, spawned by its operation's dealer API step in the registry
// of its type, fed the nodes' messages by the dealer manager, driven by the runtime's action driver
// (`process_action_result`), watched by its own watchdog, and ended when its outcome has been
// handed to the waiting requester. A member type derives from
//   DealerAction<Self, Route, Answer>
// where `Route` is the operation's result route (cvm_runtime/actions/result_broadcast.hpp: its
// `ActionResult` and its messages to the dealer and the parties) and `Answer` the value of the
// requester's reply (by default `std::expected<S, E>` of the route's success and error types).
// `Self` declares:
//   static constexpr std::string_view display_prefix;  // "StoreSecretDealer<"
//   static constexpr Completion completion;             // every party, or the dealer party
//   static WatchdogPlan watchdog_plan();                // its one limit and the ERROR text
// and may declare `Answer answer(Outcome)` to build the answer from the driver's outcome (the
// members that keep a stored value do; the default maps success and failure unchanged).
//
// What the skeleton guarantees:
//   * the party list is checked before the task exists: `ActionBase::make` refuses an empty list,
//     so an every-party action can never complete vacuously;
//   * `complete` answers the requester at most once; later outcomes are dropped silently;
//   * only results from a listed party, the dealer party (the action's own reports) or the empty
//     party (failures forwarded by the schedule handlers) reach the driver; any other sender is
//     logged at WARN and ignored;
//   * on a time-out the requester is answered with the member's `TimedOut` and the task stops at
//     once, and only then are the parties told, best effort: the end never waits for the action's
//     own report to come back over the network, and a failed send changes nothing for the caller.
//
// Threads: hooks and handlers run one at a time on the action's own task; nothing here locks.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/reply.hpp"
#include "actask/task_sender.hpp"
#include "actask/watchdog.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/actions/action/action.hpp"
#include "cvm_runtime/actions/action/action_context.hpp"
#include "cvm_runtime/actions/result_broadcast.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane_client::managers::dealer::actions {

enum class Completion {
  EveryParty,   // every party of the list has answered with success
  DealerParty,  // the action's own announced success (from the dealer party) has come back
};

struct WatchdogPlan {
  actask::watchdog::WatchdogTimeouts timeouts;
  std::string_view failure_text;  // "Failed to spawn watchdog: " or "Failed to start watchdog: "
};

// What an action is built with: its own task handle and its context (dealer, parties in ascending
// order, transport), made only from a non-empty party list.
template <class A>
struct ActionBase {
  actask::TaskSender<A> task_sender;
  cvm_runtime::actions::action::ActionContext context;

  static std::expected<cvm_runtime::actions::action::ActionContext, actask::GeneralError> context_for(
      basic_types::PartyId dealer, std::vector<basic_types::PartyId> parties,
      std::shared_ptr<cvm_runtime::services::transport::TransportService> transport) {
    if (parties.empty()) return std::unexpected(actask::GeneralError("empty party list"));
    std::stable_sort(parties.begin(), parties.end());
    return cvm_runtime::actions::action::ActionContext{std::move(dealer), std::move(parties), std::move(transport)};
  }
};

template <class Self, class Route,
          class Answer = std::expected<typename Route::Result::success_type, typename Route::Result::error_type>>
class DealerAction {
 public:
  using ActionResult = typename Route::Result;
  using Success = typename ActionResult::success_type;
  using Failure = typename ActionResult::error_type;
  using Outcome = decltype(std::declval<ActionResult>().result);
  using AnswerType = Answer;
  using Watchdog = actask::watchdog::Watchdog<Self>;
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;

  DealerAction(cvm_runtime::Uuid action_id, ActionBase<Self> base, actask::Reply<Answer> reply,
               std::shared_ptr<actask::Clock> clock = actask::system_clock())
      : base_(std::move(base)), reply_(std::move(reply)), action_id_(action_id), clock_(std::move(clock)) {}

  // The driver's view (cvm_runtime/actions/action/action.hpp).
  std::string fmt() const { return std::string(Self::display_prefix) + cvm_runtime::uuid_text(action_id_) + ">"; }
  const cvm_runtime::Uuid& action_id() const { return action_id_; }
  actask::TaskSender<Self>& task_sender() { return base_.task_sender; }
  cvm_runtime::actions::action::ActionResults<Success>& results_mut() { return results_; }
  const cvm_runtime::actions::action::ActionResults<Success>& results() const { return results_; }
  bool is_complete() const {
    if constexpr (Self::completion == Completion::DealerParty) {
      return results_.contains(base_.context.dealer);
    } else {
      return results_.contains_all(base_.context.parties);
    }
  }
  void complete(Outcome outcome) {
    if (!reply_) return;
    actask::Reply<Answer> reply = std::move(*reply_);
    reply_.reset();
    Answer answer = self().answer(std::move(outcome));
    std::move(reply).send(std::move(answer));
  }
  bool answered() const { return !reply_.has_value(); }

  // The plain answer: the success value or the failure, unchanged.
  Answer answer(Outcome outcome) {
    if (auto* ok = std::get_if<0>(&outcome)) {
      if constexpr (std::is_same_v<Success, cvm_runtime::actions::action::msg::Nothing> &&
                    std::is_same_v<typename Answer::value_type, void>) {
        return Answer{};
      } else {
        return Answer(std::move(ok->value));
      }
    }
    return Answer(std::unexpected(std::move(std::get<1>(outcome).error)));
  }

  const basic_types::PartyId& dealer() const { return base_.context.dealer; }
  const ActionBase<Self>& base() const { return base_; }
  const cvm_runtime::actions::action::ActionContext& context() const { return base_.context; }

  // Start hook: the member's watchdog beside the task; a watchdog that cannot be made is logged at
  // ERROR and the action runs without one.
  boost::asio::awaitable<Result> start() {
    const WatchdogPlan plan = Self::watchdog_plan();
    auto made = Watchdog::from_timeouts(plan.timeouts, base_.task_sender.mailbox, clock_);
    auto* rt = ::runtime::Runtime::current();
    if (!made) {
      log()->error("{}{}", plan.failure_text, made.error().display());
    } else if (!rt) {
      log()->error("{}{}", plan.failure_text, "no runtime");
    } else {
      progress_ = made->progress();
      watchdog_.emplace(Watchdog::spawn(*rt, std::move(*made)));
    }
    co_return Result{};
  }

  // Time-out: the requester gets `TimedOut` now, the task stops, the parties are told best effort.
  boost::asio::awaitable<Result> handle(actask::watchdog::ActorTimedOut) {
    log()->warn("Stopping {} because we timed out", fmt());
    auto failing = cvm_runtime::actions::fail_locally_then_tell<Route>(self(), base_.context,
                                                                       Failure::template make<"TimedOut">());
    co_await std::move(failing);
    co_return Result{};
  }

  // Hands a result to the driver if its sender may report one; otherwise WARN and ignore.
  void accept_result(basic_types::PartyMessage<ActionResult> message) {
    if (!may_report(message.party)) {
      log()->warn("Ignoring a result for {} from {}, which is not a party of the action", fmt(),
                  message.party.to_base58());
      return;
    }
    cvm_runtime::actions::action::process_action_result(self(), std::move(message));
  }

  bool may_report(const basic_types::PartyId& party) const {
    if (party.bytes().empty() || party == base_.context.dealer) return true;
    for (const auto& p : base_.context.parties)
      if (p == party) return true;
    return false;
  }

  // Progress goes on the watchdog's stamp: no message to its task for every node message.
  void notify_progress() {
    if (progress_) progress_->mark(clock_->now());
  }
  bool has_watchdog() const { return watchdog_.has_value(); }

 protected:
  static const std::shared_ptr<spdlog::logger>& log() {
    static const auto& logger = ::runtime::log::lasting(Route::target);  // loggers live as long as the process
    return logger;
  }
  Self& self() { return static_cast<Self&>(*this); }

 private:
  ActionBase<Self> base_;
  std::optional<actask::Reply<Answer>> reply_;
  cvm_runtime::actions::action::ActionResults<Success> results_;
  std::optional<actask::TaskSender<Watchdog>> watchdog_;
  std::shared_ptr<actask::watchdog::ProgressStamp> progress_;
  cvm_runtime::Uuid action_id_;
  std::shared_ptr<actask::Clock> clock_;
};

// Spawns a dealer action in its registry. `make(task_sender, reply)` builds the action; when the
// registry refuses the spawn (an identifier already in use) the reply is handed back unanswered,
// with the refusal, so that the caller answers it.
template <class A, class Answer, class Make>
std::expected<void, std::pair<actask::GeneralError, actask::Reply<Answer>>> spawn_dealer_action(
    cvm_runtime::registry::Registry<A>& registry, const cvm_runtime::Uuid& id,
    cvm_runtime::registry::AdmittedParties parties, actask::Reply<Answer> reply, Make make) {
  std::optional<actask::Reply<Answer>> slot;
  slot.emplace(std::move(reply));
  auto spawned = registry.spawn_action(id, std::move(parties), [&](actask::TaskSender<A>& self) {
    actask::Reply<Answer> taken = std::move(*slot);
    slot.reset();
    return make(self, std::move(taken));
  });
  if (spawned) return {};
  return std::unexpected(
      std::pair<actask::GeneralError, actask::Reply<Answer>>(std::move(spawned.error()), std::move(*slot)));
}

}  // namespace corvane_client::managers::dealer::actions
