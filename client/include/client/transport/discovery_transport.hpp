// The cluster-discovery service's view of the transport task: provider lookups, asks of one
// provider and the list of nodes to look for, all through the transport's mailbox; and the peers
// the user trusts, the bootnodes it was given.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "p2p_transport/p2p.hpp"

namespace corvane_client::transport {

class P2PDiscoveryTransport final : public cvm_runtime::services::cluster_discovery::DiscoveryTransport {
 public:
  // `bootnodes` as the client was given them; those without a /p2p component name no peer and
  // are not trusted.
  P2PDiscoveryTransport(actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport,
                        const std::vector<std::string>& bootnodes);

  // The transport answers every request (its exchanges are bounded); the discovery service bounds
  // the wait on top.
  boost::asio::awaitable<std::expected<std::vector<basic_types::PartyId>, actask::GeneralError>> providers(
      std::string key) override;
  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, actask::GeneralError>> ask(
      std::string key, basic_types::PartyId provider) override;
  const std::vector<basic_types::PartyId>& trusted() const override { return trusted_; }
  // Waits for room in the transport's mailbox rather than failing while it is full; fails only
  // once the transport's run is over ("send failed because receiver is gone").
  boost::asio::awaitable<std::expected<void, actask::GeneralError>> schedule_node_discovery(
      std::vector<std::string> parties) override;

 private:
  // Shared by every lookup: a request goes through this one handle, whose single slot holds
  // later lookups back while the mailbox is full. The handle's sends only read the handle and
  // lock the channel, so lookups on any thread may use it at once.
  actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport_;
  std::vector<basic_types::PartyId> trusted_;
};

}  // namespace corvane_client::transport
