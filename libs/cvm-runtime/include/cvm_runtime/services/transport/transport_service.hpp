// The runtime's way out to the nodes: the service that every action and manager sends through.
//
// `send` carries one message; `send_messages` hands every message of a batch to the transport at
// once and decides the outcome in list order (the first failure in the list, not in time);
// `send_same` does so for one message to a list of parties. The
// service over the client's transport task is `TaskTransportService`
// (task_transport_service.hpp). Shared by every action and manager; safe to call from any task at
// once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <utility>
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
  // `message` to every party of `parties` (order and repeats kept): here `send_messages` of a copy
  // for each; a service that can hand one message to several parties overrides it.
  virtual boost::asio::awaitable<SendResult> send_same(std::vector<basic_types::PartyId> parties,
                                                       messages::TransportMessage message) {
    std::vector<PartyTransportMessage> batch;
    batch.reserve(parties.size());
    for (std::size_t i = 0; i < parties.size(); ++i)
      batch.push_back(
          PartyTransportMessage{std::move(parties[i]), i + 1 == parties.size() ? std::move(message) : message});
    co_return co_await send_messages(std::move(batch));
  }
};

inline constexpr std::chrono::milliseconds kDefaultAnswerLimit{std::chrono::minutes(5)};

}  // namespace cvm_runtime::services::transport
