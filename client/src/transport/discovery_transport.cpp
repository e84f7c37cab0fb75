#include "client/transport/discovery_transport.hpp"

#include "p2p/multiaddr.hpp"

namespace corvane_client::transport {

P2PDiscoveryTransport::P2PDiscoveryTransport(actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport,
                                             const std::vector<std::string>& bootnodes)
    : transport_(std::move(transport)) {
  for (const auto& text : bootnodes) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) continue;  // the transport refuses it when it joins
    if (auto peer = address->peer_id()) trusted_.emplace_back(peer->bytes());
  }
}

boost::asio::awaitable<std::expected<std::vector<basic_types::PartyId>, actask::GeneralError>>
P2PDiscoveryTransport::providers(std::string key) {
  auto transport = transport_;
  auto asking = transport.ask(p2p_transport::discovery::msg::FindProviders{std::move(key)});
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return std::unexpected(actask::GeneralError(answer->error().display()));
  std::vector<basic_types::PartyId> out;
  for (const auto& peer : **answer) out.emplace_back(peer.bytes());
  co_return out;
}

boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, actask::GeneralError>> P2PDiscoveryTransport::ask(
    std::string key, basic_types::PartyId provider) {
  auto peer = p2p::PeerId::from_bytes(provider.bytes());
  if (!peer) co_return std::unexpected(actask::GeneralError("not a peer id: " + provider.to_base58()));
  auto transport = transport_;
  auto asking = transport.ask(p2p_transport::discovery::msg::AskProvider{std::move(key), std::move(*peer)});
  auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!*answer) co_return std::unexpected(actask::GeneralError(answer->error().display()));
  co_return std::move(**answer);
}

boost::asio::awaitable<std::expected<void, actask::GeneralError>> P2PDiscoveryTransport::schedule_node_discovery(
    std::vector<std::string> parties) {
  auto sending = transport_.send_waiting(p2p_transport::discovery::msg::ScheduleNodeDiscovery{std::move(parties)});
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

}  // namespace corvane_client::transport
