// Kademlia keys and distances: a key is the SHA-256 of its preimage (a peer id's multihash bytes,
// or a record key's raw bytes), and the distance of two keys is their bitwise XOR read as a 256-bit
// big-endian number.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "p2p/peer_id.hpp"

namespace p2p::kad {

using Bytes = std::vector<std::uint8_t>;

struct Distance {
  std::array<std::uint8_t, 32> bytes{};
  friend auto operator<=>(const Distance&, const Distance&) = default;
  // The index of the highest set bit (0 to 255), or nullopt for distance zero.
  std::optional<std::size_t> bucket_index() const;
};

class Key {
 public:
  static Key from_peer(const PeerId& peer) { return Key(peer.bytes()); }
  static Key from_bytes(std::span<const std::uint8_t> preimage) { return Key(preimage); }

  const std::array<std::uint8_t, 32>& hash() const { return hash_; }
  Distance distance(const Key& other) const;
  friend bool operator==(const Key&, const Key&) = default;

 private:
  explicit Key(std::span<const std::uint8_t> preimage);
  std::array<std::uint8_t, 32> hash_{};
};

}  // namespace p2p::kad
