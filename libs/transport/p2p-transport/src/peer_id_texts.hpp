// Peer ids read from their base58 text, remembered: the same few ids (the cluster's nodes) come as
// text with every discovery request, and decoding one takes thousands of instructions where a
// look-up takes a string comparison. At most `kKept` texts are kept; past that the memory starts
// afresh. A text that is not a peer id is never kept: it fails again each time.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "p2p/peer_id.hpp"

namespace p2p_transport {

class PeerIdTexts {
 public:
  static constexpr std::size_t kKept = 1024;

  p2p::Result<p2p::PeerId> decode(std::string_view text) {
    if (auto it = known_.find(text); it != known_.end()) return it->second;
    auto id = p2p::PeerId::from_base58(text);
    if (!id) return id;
    if (known_.size() >= kKept) known_.clear();
    known_.emplace(std::string(text), *id);
    return id;
  }
  std::size_t size() const { return known_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, p2p::PeerId, Hash, std::equal_to<>> known_;
};

}  // namespace p2p_transport
