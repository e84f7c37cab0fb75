// The compute-result action: the result side of one computation on this client.
//
// Spawned by the result manager under the computation's identifier when an accepted announcement
// names this client as a result party. It feeds the compute parties' output shares to the
// compute-result state machine; once the outputs are recovered it keeps them in the result storage,
// pushes the `Finished` event with them, and only then announces its success to the computation's
// dealer, the compute parties and the result parties. It ends when every result party has announced
// success (its own success counts at once), at the first failure any of them announces, or after
// `idle_limit` (120 s by default) without progress (`TimedOut` announced).
//
// Every end without outputs pushes the `Finished` event with the computation's `ComputeError` (the
// refusal of the shares, the time-out, or the failure a party announced), so a reader waiting for
// the computation's outcome always gets one; at most one `Finished` event is pushed per action.
//
// A failure announced by a party rolls back the stored outputs of this computation, unless this
// action's success was already announced; a result that names another computation is ignored.
// Shares from a party outside the compute parties, and results from a party that is neither the
// dealer, a compute party nor a result party, are logged at WARN and ignored.
//
// Threads: hooks and handlers run one at a time on the action's own task. The action's event
// sender is a handle of its own (one guaranteed slot), so its one event is never refused because
// other computations filled the channel.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "actask/watchdog.hpp"
#include "client/compute_event.hpp"
#include "client/managers/dealer/actions/dealer_action.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"
#include "cvm_sm/machines.hpp"

namespace corvane_client::managers::result {

using ResultStorage = cvm_runtime::providers::storage::Repository<cvm_runtime::Uuid, ComputedResult>;

}  // namespace corvane_client::managers::result

namespace corvane_client::managers::result::actions {

inline constexpr std::chrono::seconds kComputeResultIdleTimeout{120};

class ComputeResult {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  using ActionResult = cvm_runtime::managers::dealer::messages::ComputeActionResult;
  using Outcome = decltype(std::declval<ActionResult>().result);
  using Watchdog = actask::watchdog::Watchdog<ComputeResult>;
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::result::actions::compute::action::ComputeResult";

  ComputeResult(cvm_runtime::Uuid compute_id, basic_types::PartyId dealer_party,
                std::vector<basic_types::PartyId> result_parties, dealer::actions::ActionBase<ComputeResult> base,
                std::shared_ptr<ResultStorage> storage, cvm_sm::ComputeResultMachine machine, math::EncodedModulo prime,
                ComputeEventSender events, std::shared_ptr<actask::Clock> clock = actask::system_clock(),
                std::chrono::steady_clock::duration idle_limit = kComputeResultIdleTimeout);

  // The action driver's view (cvm_runtime/actions/action/action.hpp).
  std::string fmt() const { return "ComputeResult<" + cvm_runtime::uuid_text(action_id_) + ">"; }
  const cvm_runtime::Uuid& action_id() const { return action_id_; }
  actask::TaskSender<ComputeResult>& task_sender() { return base_.task_sender; }
  cvm_runtime::actions::action::ActionResults<cvm_runtime::Uuid>& results_mut() { return results_; }
  bool is_complete() const { return results_.contains_all(result_parties_); }
  // The outcome was announced (and stored) already; a failure is kept for the `Finished` event.
  void complete(Outcome outcome);
  bool finished() const { return finished_; }

  boost::asio::awaitable<Result> start();
  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::messages::ComputeResultStateMachineMessage> message);
  boost::asio::awaitable<Result> handle(basic_types::PartyMessage<ActionResult> message);
  boost::asio::awaitable<Result> handle(actask::watchdog::ActorTimedOut);

 private:
  boost::asio::awaitable<std::expected<void, std::string>> finish(cvm_sm::compute::result::OutputValues outputs);
  boost::asio::awaitable<std::expected<void, actask::GeneralError>> announce(Outcome outcome);
  // Progress goes on the watchdog's stamp: no message to its task for every share or result.
  void notify_progress();
  bool is_compute_party(const basic_types::PartyId& party) const;
  bool is_result_party(const basic_types::PartyId& party) const;
  // Pushes the `Finished` event with `error`, unless one was pushed already.
  boost::asio::awaitable<void> report_failure(cvm_runtime::actions::compute::errors::ComputeError error);

  dealer::actions::ActionBase<ComputeResult> base_;
  basic_types::PartyId dealer_party_;
  std::vector<basic_types::PartyId> result_parties_;
  cvm_runtime::actions::action::ActionResults<cvm_runtime::Uuid> results_;
  std::shared_ptr<ResultStorage> storage_;
  cvm_sm::ComputeResultMachine machine_;
  math::EncodedModulo prime_;
  ComputeEventSender events_;
  std::optional<actask::TaskSender<Watchdog>> watchdog_;
  std::shared_ptr<actask::watchdog::ProgressStamp> progress_;
  cvm_runtime::Uuid action_id_;
  std::shared_ptr<actask::Clock> clock_;
  std::chrono::steady_clock::duration idle_limit_;
  std::optional<cvm_runtime::actions::compute::errors::ComputeError> ended_with_;  // set by `complete`
  bool stored_ = false;
  bool finished_ = false;      // success announced
  bool event_pushed_ = false;  // the one `Finished` event is out
};

}  // namespace corvane_client::managers::result::actions
