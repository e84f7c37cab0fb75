// The result manager: the client's long-lived actor of the result side of computations, spawned
// beside the dealer manager (plain run loop: one message at a time).
//
// An announcement of a computation (`ScheduleComputeResult`, signed by the computation's user) is
// accepted only when it comes from the dealer party it names, names this client among its result
// parties and verifies; when this client is itself the dealer, its signer must be this client's
// own user. Anything else is logged at WARN and dropped. An accepted announcement starts one
// compute-result action under the computation's identifier (the state machine for the announced
// prime, degree and compute parties); a start that fails is reported to the dealer party as the
// computation's failed result, and only a start that succeeded pushes the `Scheduled` event. A
// full event channel is waited on, bounded, then the event is dropped with an ERROR naming the
// computation: it never stops the manager.
//
// The compute parties' output shares and the parties' results of a computation go to its running
// action; a message for no running action is logged at ERROR and dropped.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "client/compute_event.hpp"
#include "client/managers/result/actions/compute.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_runtime/registry/registry.hpp"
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
                ComputeEventSender compute_events, std::shared_ptr<actask::Clock> clock = actask::system_clock())
      : task_sender_(std::move(task_sender)),
        party_id_(std::move(party_id)),
        user_id_(std::move(user_id)),
        transport_(std::move(transport)),
        registry_(std::move(registry)),
        storage_(std::move(storage)),
        compute_events_(std::move(compute_events)),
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

  actask::TaskSender<ResultManager> task_sender_;
  basic_types::PartyId party_id_;
  cvm_runtime::users::UserId user_id_;
  std::shared_ptr<cvm_runtime::services::transport::TransportService> transport_;
  ComputeResultRegistry registry_;
  std::shared_ptr<ResultStorage> storage_;
  ComputeEventSender compute_events_;
  std::shared_ptr<actask::Clock> clock_;
};

}  // namespace corvane_client::managers::result
