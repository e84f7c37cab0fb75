#include "client/detail/identity_claim.hpp"

#include <mutex>
#include <set>
#include <utility>

#include "p2p/bytes_less.hpp"

namespace corvane_client::detail {

namespace {

struct Claims {
  std::mutex mutex;
  std::set<std::vector<std::uint8_t>, p2p::BytesLess> live;
};

Claims& claims() {
  static Claims* c = new Claims();  // used until the process ends, by the last client's release too
  return *c;
}

struct Claim {
  std::vector<std::uint8_t> peer;
  ~Claim() {
    auto& c = claims();
    std::lock_guard lock(c.mutex);
    c.live.erase(peer);
  }
};

}  // namespace

std::expected<IdentityClaim, actask::GeneralError> claim_identity(std::vector<std::uint8_t> peer) {
  auto& c = claims();
  std::lock_guard lock(c.mutex);
  if (!c.live.insert(peer).second)
    return std::unexpected(actask::GeneralError("another client of this process uses the same node key"));
  auto claim = std::make_shared<Claim>();
  claim->peer = std::move(peer);
  return claim;
}

}  // namespace corvane_client::detail
