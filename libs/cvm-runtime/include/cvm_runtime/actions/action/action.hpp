// The one place that turns the nodes' per-party results into the end of an action.
//
// An action type `A` offers (plain calls):
//   std::string fmt() const;                    its display name, "StoreSecretDealer<id>"
//   actask::TaskSender<A>& task_sender();       its own handle, to stop itself
//   bool is_complete() const;                   asked after every successful answer
//   ActionResults<S>& results_mut();            the parties that answered successfully, in order
//   void complete(Outcome result);              hands the outcome to whoever waits for it
// where S and E are the success and error types of its `ActionResult`.
//
// `process_action_result` appends every successful sender (a party answering twice is counted
// twice), completes with the answer that makes `is_complete` hold, and stops the task; the first
// failure ends the action at once. The success values are compared: an answer whose value differs
// from the first one ends the action with `DealerUnexpectedError` ("nodes disagree on the
// result"), never "the last answer wins". Runs on the action's own task; takes no lock.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/actions/action/action_result.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace cvm_runtime::actions::action {

// The answers an action has collected: who answered successfully, and the agreed value.
template <class S>
struct ActionResults {
  std::vector<basic_types::PartyId> responded;
  std::optional<S> agreed;

  std::size_t size() const { return responded.size(); }
  // Every party of `expected` answered at least once (an empty list is satisfied at once).
  bool contains_all(const std::vector<basic_types::PartyId>& expected) const {
    for (const auto& p : expected)
      if (!contains(p)) return false;
    return true;
  }
  bool contains(const basic_types::PartyId& p) const {
    for (const auto& r : responded)
      if (r == p) return true;
    return false;
  }
};

namespace detail {
// Looked up once: loggers live as long as the process.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = ::runtime::log::lasting("cvm_runtime::actions::action");
  return logger;
}
}  // namespace detail

// Asks the action's task to stop; a refused request is logged as the failure's text alone.
template <class A>
void stop(A& action) {
  auto r = action.task_sender().stop();
  if (!r) detail::log()->error("{}", r.error().display());
}

template <class A, class S, class E>
void process_action_result(A& action, basic_types::PartyMessage<msg::ActionResult<S, E>> message) {
  auto span = ::runtime::Span::make("actions.preprocessing.process_action_result", "cvm_runtime::actions::action");
  auto entered = span.enter();
  auto log = detail::log();
  auto sender = std::move(message.party);
  auto result = std::move(message.message.result);
  auto& results = action.results_mut();

  if (auto* ok = std::get_if<msg::Ok<S>>(&result)) {
    if (results.agreed && !(*results.agreed == ok->value)) {
      auto error = E::template make<"DealerUnexpectedError">("nodes disagree on the result: party " +
                                                             sender.to_base58() + " answered differently");
      log->warn("Stopping {}, because error has been received from {} after {} successful responses: {}", action.fmt(),
                sender.to_base58(), results.size(), error.debug());
      action.complete(msg::Err<E>{std::move(error)});
      stop(action);
      return;
    }
    if (!results.agreed) results.agreed = ok->value;
    log->info("Result has been received from {}", sender);
    results.responded.push_back(std::move(sender));
    const std::size_t n = results.size();
    if (action.is_complete()) {
      action.complete(std::move(result));
      if (log->should_log(spdlog::level::info)) log->info("Stopping {}", action.fmt());
      stop(action);
    } else {
      log->info("Task is not yet finished, {} successful responses so far", n);
    }
    return;
  }
  const auto& error = std::get<msg::Err<E>>(result).error;
  log->warn("Stopping {}, because error has been received from {} after {} successful responses: {}", action.fmt(),
            sender.to_base58(), results.size(), error.debug());
  action.complete(std::move(result));
  stop(action);
}

}  // namespace cvm_runtime::actions::action
