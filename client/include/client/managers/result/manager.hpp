// The result manager: the client's long-lived actor of the result side of computations, spawned
// beside the dealer manager. It holds the result storage and the compute-event sender, through
// which the outputs of computations that name this client as a result party reach it.
//
// The compute-result action arrives with the compute operation; until then every message for the
// result side is logged (variant and action identifier only) and dropped. Plain run loop.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "client/compute_event.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"

namespace corvane_client::managers::result {

using ResultStorage = cvm_runtime::providers::storage::Repository<cvm_runtime::Uuid, ComputedResult>;

class ResultManager {
 public:
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  static constexpr std::string_view full_type_name = "corvane_client::managers::result::manager::ResultManager";

  ResultManager(actask::TaskSender<ResultManager> task_sender, ComputeEventSender compute_events,
                std::shared_ptr<ResultStorage> storage)
      : task_sender_(std::move(task_sender)),
        compute_events_(std::move(compute_events)),
        storage_(std::move(storage)) {}

  boost::asio::awaitable<Result> handle(
      basic_types::PartyMessage<cvm_runtime::managers::result::messages::ResultManagerMessage> message);

 private:
  actask::TaskSender<ResultManager> task_sender_;
  ComputeEventSender compute_events_;
  std::shared_ptr<ResultStorage> storage_;
};

}  // namespace corvane_client::managers::result
