// Peer identifiers: the multihash of a node's protobuf-encoded public key.
//
// Keys up to 42 encoded bytes (all Ed25519 keys) are held inline with the identity multihash; longer
// keys would be hashed with SHA-256. Shown as base58 text. Plain value: ordered, hashable, copyable.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/error.hpp"
#include "p2p/identity.hpp"

namespace p2p {

class PeerId {
 public:
  static PeerId from_public_key(const identity::PublicKey& key);
  // Accepts an identity multihash of at most 42 bytes or a SHA-256 multihash.
  static Result<PeerId> from_bytes(std::span<const std::uint8_t> bytes);
  static Result<PeerId> from_base58(std::string_view text);
  // A peer identifier of a random key, for lookups.
  static PeerId random();

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string to_base58() const;
  // The public key held inline in an identity multihash, when it is an Ed25519 key.
  std::optional<identity::PublicKey> public_key() const;

  std::string display() const { return to_base58(); }
  std::string debug() const { return "PeerId(\"" + to_base58() + "\")"; }

  friend bool operator==(const PeerId&, const PeerId&) = default;
  friend std::strong_ordering operator<=>(const PeerId& a, const PeerId& b) {
    if (a.bytes_.size() != b.bytes_.size()) return a.bytes_.size() <=> b.bytes_.size();
    for (std::size_t i = 0; i < a.bytes_.size(); ++i)
      if (a.bytes_[i] != b.bytes_[i]) return a.bytes_[i] <=> b.bytes_[i];
    return std::strong_ordering::equal;
  }

 private:
  explicit PeerId(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

}  // namespace p2p

template <>
struct std::hash<p2p::PeerId> {
  std::size_t operator()(const p2p::PeerId& id) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : id.bytes()) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
