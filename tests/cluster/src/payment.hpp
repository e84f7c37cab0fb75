// The nodes' check of a paid request's payment proof: against the configured chain (the proof's
// booking transaction paid the payments contract at least the price, and names the service its
// signer booked), or none at all when the cluster runs without a chain.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "p2p/byte_stream.hpp"
#include "test_cluster/cluster.hpp"

namespace eth {
class SigningClient;
}

namespace test_cluster {

class PaymentCheck {
 public:
  // Without a chain every proof is trusted. With one, fails when the endpoint or the contract
  // address does not parse; nothing is sent yet. Every chain request is bounded by `timeout`.
  static std::expected<std::shared_ptr<const PaymentCheck>, std::string> make(const boost::asio::any_io_executor& pool,
                                                                              const std::optional<ChainConfig>& chain,
                                                                              std::chrono::milliseconds timeout);

  bool trusts_proofs() const { return client_ == nullptr; }

  // Nothing when the proof holds (or is trusted); otherwise the reason it does not.
  p2p::Task<std::optional<std::string>> check(std::vector<std::uint8_t> proof) const;

 private:
  struct Chain;
  std::shared_ptr<eth::SigningClient> client_;
  std::shared_ptr<const Chain> chain_;
};

}  // namespace test_cluster
