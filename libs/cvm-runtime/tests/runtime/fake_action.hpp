// A store-like action for the driver's, registry's and router's tests: completes when every
// expected party has answered, hands its outcome once to a waiting receiver, counts completions.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cvm_runtime/actions/action/action.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "fakes.hpp"
#include "runtime/oneshot.hpp"

namespace cvm_runtime_test {

using StoreResult = managers::dealer::messages::StoreSecretActionResult;
using StoreOutcome = decltype(StoreResult::result);

// These counters sit behind a shared_ptr in the action, so a test that keeps a copy of it can
// still read them after the action has moved into its task or been destroyed.
struct ActionProbe {
  std::atomic<int> completions{0};
  std::atomic<int> stops_seen{0};
};

struct FakeAction {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;

  Uuid id{};
  std::vector<PartyId> parties;
  // Empty until the spawning code stores the task's handle here. task_sender() dereferences it
  // unchecked, so it must be set before anything asks for the sender.
  std::optional<actask::TaskSender<FakeAction>> self;
  actions::action::ActionResults<Uuid> results;
  std::optional<::runtime::oneshot::Sender<StoreOutcome>> reply;
  std::shared_ptr<ActionProbe> probe = std::make_shared<ActionProbe>();

  std::string fmt() const { return "StoreSecretDealer<" + uuid_text(id) + ">"; }
  Uuid action_id() const { return id; }
  actask::TaskSender<FakeAction>& task_sender() { return *self; }
  bool is_complete() const { return results.contains_all(parties); }
  actions::action::ActionResults<Uuid>& results_mut() { return results; }
  void complete(StoreOutcome outcome) {
    // Counted before the receiver check, so a completion with nobody waiting, or a second one,
    // still shows in the probe.
    ++probe->completions;
    if (!reply) return;
    (void)reply->send(std::move(outcome));
    // Emptying the optional makes a later complete() return early: two calls give completions == 2
    // but one outcome sent.
    reply.reset();
  }

  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<StoreResult> m) {
    actions::action::process_action_result(*this, std::move(m));
    co_return Result{};
  }
  boost::asio::awaitable<Result> stop() {
    // stop() just counts the call; it neither completes the action nor answers a waiting receiver.
    ++probe->stops_seen;
    co_return Result{};
  }
};

inline basic_types::PartyMessage<StoreResult> ok_from(const PartyId& p, Uuid id, Uuid value) {
  return {p, StoreResult::ok(id, value)};
}
inline basic_types::PartyMessage<StoreResult> err_from(const PartyId& p, Uuid id) {
  return {p, StoreResult::err(id, actions::store_secret::errors::StoreSecretError::make<"TimedOut">())};
}

}  // namespace cvm_runtime_test
