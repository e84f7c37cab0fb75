// A node that floods a client with unsolicited messages: well-formed dealer messages, each for an
// action that does not run, sent one after another as fast as the client acknowledges them.
#include <boost/uuid/random_generator.hpp>

#include "node.hpp"

namespace test_cluster {

namespace dm = cvm_runtime::managers::dealer::messages;

Task<void> Node::flood_unsolicited(PeerId to, InFlight) {
  boost::uuids::random_generator fresh;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < shared->config.flood_count && *alive_; ++i) {
    const Uuid action = fresh();
    auto message = msgs::TransportMessage::from_dealer(dm::DealerManagerMessage::make<"StoreSecret">(
        action, dm::StoreSecretDealerMessage::from(dm::StoreSecretActionResult::ok(action, action))));
    if (co_await send(to, std::move(message))) ++sent;
  }
  // WARN: a hostile mode says when it is done, for tests that capture warnings only.
  shared->log->warn("node {}: sent {} unsolicited messages to {}", index_, sent, to.to_base58());
}

}  // namespace test_cluster
