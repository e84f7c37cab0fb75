// The cluster-discovery service's view of the transport task: value lookups by key and the list of
// nodes to look for, both through the transport's mailbox.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "p2p_transport/p2p.hpp"

namespace corvane_client::transport {

class P2PDiscoveryTransport final : public cvm_runtime::services::cluster_discovery::DiscoveryTransport {
 public:
  explicit P2PDiscoveryTransport(actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport)
      : transport_(std::move(transport)) {}

  // The transport answers every query (its own retries are bounded); the discovery service bounds
  // the wait on top.
  boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, actask::GeneralError>> query(
      std::string key) override;
  std::expected<void, actask::GeneralError> schedule_node_discovery(std::vector<std::string> parties) override;

 private:
  actask::task_sender::MailboxSender<p2p_transport::P2PTransport> transport_;
};

}  // namespace corvane_client::transport
