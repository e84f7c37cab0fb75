// The runtime's way out to the nodes: the service that every action and manager sends through.
//
// `send` carries one message; `send_messages` hands every message of a batch to the transport at
// once and decides the outcome in list order (the first failure in the list, not in time). The
// service over the client's transport task is `TaskTransportService`
// (task_transport_service.hpp). Shared by every action and manager; safe to call from any task at
// once.
#pragma once

#include <chrono>
#include <expected>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "basic_types/party.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "cvm_runtime/services/transport/transport_error.hpp"

namespace cvm_runtime::services::transport {

using PartyTransportMessage = basic_types::PartyMessage<messages::TransportMessage>;
using SendResult = std::expected<void, TransportError>;

class TransportService {
 public:
  virtual ~TransportService() = default;
  virtual boost::asio::awaitable<SendResult> send_messages(std::vector<PartyTransportMessage> messages) = 0;
  virtual boost::asio::awaitable<SendResult> send(basic_types::PartyId party,
                                                  const messages::TransportMessage& message) = 0;
};

inline constexpr std::chrono::milliseconds kDefaultAnswerLimit{std::chrono::minutes(5)};

}  // namespace cvm_runtime::services::transport
