// The result manager: the client's long-lived actor of the result side of computations, spawned
// beside the dealer manager (plain run loop: one message at a time).
//
// An announcement of a computation (`ScheduleComputeResult`, signed by the computation's user) is
// accepted only when it comes from the dealer party it names, names this client among its result
// parties and verifies; when this client is itself the dealer, its signer must be this client's
// own user. Anything else is logged at WARN and dropped. An accepted announcement starts one
// compute-result action under the computation's identifier, unless the announcing peer already
// runs `max_actions_per_peer` of them here or `max_actions` run in all (`ResultSettings`): such an
// announcement starts nothing and is answered with nothing, and the refusals of one peer are
// logged at WARN at most once per `refusal_log_interval`. This client's own computations (dealt by
// its own party, signed by its own user) are bounded by its own operations and pass; they count
// in the total of the others.
//
// The action's state machine is built for the announced prime and compute parties, and for the
// polynomial degree of the cluster's descriptor: the announced degree is not read (dealers send the
// constant 1). The descriptor is the discovery cache's entry of the cluster whose parties are the
// announced compute parties; without one the degree is the parties' count less one, which
// reconstructs honest shares of any degree but cannot tell a forged share (logged at WARN).
//
// The outcome of the start goes to the dealer party as the computation's result: success once the
// action runs, or the failure that kept it from starting. Only a start that succeeded pushes the
// `Scheduled` event, and never waits for room: with the channel full the event is dropped with an
// ERROR naming the computation, so a reader that lags never stops the manager. Every action holds
// a sending handle of its own, so its `Finished` event is not held up by the others'.
//
// The compute parties' output shares and the parties' results of a computation go to its running
// action; a message for no running action is logged at ERROR and dropped.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "client/compute_event.hpp"
#include "client/managers/result/actions/compute.hpp"
#include "client/managers/result/settings.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "cvm_runtime/users/user_id.hpp"

namespace corvane_client::managers::result {

using ComputeResultRegistry = cvm_runtime::registry::Registry<actions::ComputeResult>;

class ResultManager {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  static constexpr std::string_view full_type_name = "corvane_client::managers::result::manager::ResultManager";

  ResultManager(actask::TaskSender<ResultManager> task_sender, basic_types::PartyId party_id,
                cvm_runtime::users::UserId user_id,
                std::shared_ptr<cvm_runtime::services::transport::TransportService> transport,
                ComputeResultRegistry registry, std::shared_ptr<ResultStorage> storage,
                ComputeEventSender compute_events, ResultSettings settings = {},
                std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> discovery = nullptr,
                std::shared_ptr<actask::Clock> clock = actask::system_clock())
      : task_sender_(std::move(task_sender)),
        party_id_(std::move(party_id)),
        user_id_(std::move(user_id)),
        transport_(std::move(transport)),
        registry_(std::move(registry)),
        storage_(std::move(storage)),
        compute_events_(std::move(compute_events)),
        settings_(settings),
        discovery_(std::move(discovery)),
        clock_(std::move(clock)) {}

  // "ResultManager<ResultManager<0x...>>".
  std::string debug() const;

  boost::asio::awaitable<Result> start();
  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage> message);

 private:
  boost::asio::awaitable<void> schedule_compute_result(
      basic_types::PartyId sender, cvm_runtime::authentication_message::AuthenticationMessage<
                                       cvm_runtime::managers::result::messages::ScheduleComputeResult>
                                       announcement);
  // Empty when `dealer` may start one more action; otherwise why not.
  std::string over_bound(const basic_types::PartyId& dealer);
  void log_refusal(const basic_types::PartyId& dealer, const cvm_runtime::Uuid& id, const std::string& why);
  // The cluster's degree for these compute parties and prime (see above).
  std::uint64_t degree_for(const cvm_runtime::managers::result::messages::ScheduleComputeResult& schedule) const;

  actask::TaskSender<ResultManager> task_sender_;
  basic_types::PartyId party_id_;
  cvm_runtime::users::UserId user_id_;
  std::shared_ptr<cvm_runtime::services::transport::TransportService> transport_;
  ComputeResultRegistry registry_;
  std::shared_ptr<ResultStorage> storage_;
  ComputeEventSender compute_events_;
  ResultSettings settings_;
  std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> discovery_;
  std::shared_ptr<actask::Clock> clock_;
  // The actions started for each announcing peer (pruned of those that ended).
  std::map<basic_types::PartyId, std::set<cvm_runtime::Uuid>> started_by_;
  struct Refusals {
    actask::Clock::time_point logged{};
    std::size_t unlogged = 0;
  };
  std::map<basic_types::PartyId, Refusals> refusals_;
};

}  // namespace corvane_client::managers::result
