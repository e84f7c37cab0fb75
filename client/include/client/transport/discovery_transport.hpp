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
  std::expected<void, actask::GeneralError> schedule_node_discovery(std::vector<std::string> parties) override;

 private:
  actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport_;
  std::vector<basic_types::PartyId> trusted_;
};

}  // namespace corvane_client::transport
