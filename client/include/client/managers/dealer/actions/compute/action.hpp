// The compute dealer action: the dealer side of one computation.
//
// Spawned by the compute dealer step under the computation's identifier, with the result parties
// of the program's bindings and the compute dealer state machine over the computation's own
// secret inputs. The nodes send it their shares of blinding factors (fed to the machine; once
// every share is in, the particles leave to the nodes, each copy signed with the user's key) and
// their results. It answers the requester with the computation's identifier when every party of
// the cluster has answered with success, or with the first failure: a node's, a failure of the
// machine or of the particles' send (ended locally as `DealerUnexpectedError`, the dealer, the
// nodes and the result parties told best effort) or the time-out after 120 s.
//
// Results are accepted from the cluster's parties, the result parties, the dealer party (the
// client's own reports) and the empty party (failures forwarded by the schedule handler); any other
// sender is logged at WARN and ignored.
//
// Threads: hooks and handlers run one at a time on the action's own task.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/managers/dealer/actions/dealer_action.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_sm/machines.hpp"
#include "user_keypair/user_keypair.hpp"

namespace corvane_client::managers::dealer::actions::compute {

using ComputeRoute = cvm_runtime::actions::routes::Compute;
inline constexpr std::chrono::seconds kComputeCompletionTimeout{120};

class ComputeDealer : public DealerAction<ComputeDealer, ComputeRoute> {
 public:
  using Base = DealerAction<ComputeDealer, ComputeRoute>;
  static constexpr std::string_view full_type_name =
      "corvane_client::managers::dealer::actions::compute::action::ComputeDealer";
  static constexpr std::string_view display_prefix = "ComputeDealer<";
  static constexpr Completion completion = Completion::EveryParty;
  static WatchdogPlan watchdog_plan() {
    return {actask::watchdog::WatchdogTimeouts{}.with_completion(kComputeCompletionTimeout),
            "Failed to spawn watchdog: "};
  }

  ComputeDealer(cvm_runtime::Uuid compute_id, std::vector<basic_types::PartyId> result_parties,
                ActionBase<ComputeDealer> base, actask::Reply<AnswerType> reply, cvm_sm::ComputeDealerMachine machine,
                std::optional<user_keypair::UserKeypair> user_key,
                std::shared_ptr<actask::Clock> clock = actask::system_clock());

  const std::vector<basic_types::PartyId>& result_parties() const { return result_parties_; }

  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::dealer::messages::ComputeDealerMessage> message);
  // Time-out: the requester gets `TimedOut` now; the dealer, the nodes and the result parties are
  // told best effort.
  boost::asio::awaitable<Result> handle(actask::watchdog::ActorTimedOut);

 private:
  boost::asio::awaitable<void> handle_state_machine(
      basic_types::PartyMessage<cvm_runtime::messages::ComputeDealerStateMachineMessage> message);
  boost::asio::awaitable<std::expected<void, actask::GeneralError>> send_particles(
      cvm_sm::compute::dealer::ComputeParticlesOutput output);
  boost::asio::awaitable<void> fail(std::string text);
  bool may_answer(const basic_types::PartyId& party) const;

  std::vector<basic_types::PartyId> result_parties_;
  cvm_sm::ComputeDealerMachine machine_;
  std::optional<user_keypair::UserKeypair> user_key_;
};

}  // namespace corvane_client::managers::dealer::actions::compute
