#include "client/transport/discovery_transport.hpp"

namespace corvane_client::transport {

boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, actask::GeneralError>> P2PDiscoveryTransport::query(
    std::string key) {
  auto transport = transport_;
  auto asking = transport.try_ask(p2p_transport::discovery::msg::Query{std::move(key)});
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return std::unexpected(actask::GeneralError(answer->error().display()));
  co_return std::move(**answer);
}

std::expected<void, actask::GeneralError> P2PDiscoveryTransport::schedule_node_discovery(
    std::vector<std::string> parties) {
  auto sent = transport_.send(p2p_transport::discovery::msg::ScheduleNodeDiscovery{std::move(parties)});
  if (!sent) return std::unexpected(actask::GeneralError(sent.error().display()));
  return {};
}

}  // namespace corvane_client::transport
