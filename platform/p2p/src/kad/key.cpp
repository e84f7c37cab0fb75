/*
 * Hashes keys with SHA-256 and measures their distance by XOR.
 */
#include "p2p/kad/key.hpp"

#include <sodium.h>

#include <bit>

namespace p2p::kad {

// The position of the highest set bit: a first byte of 0x80 gives 255, a last byte of 0x01 gives
// 0. Equal keys have none.
std::optional<std::size_t> Distance::bucket_index() const {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] != 0) return (31 - i) * 8 + (7 - static_cast<std::size_t>(std::countl_zero(bytes[i])));
  return std::nullopt;
}

Key::Key(std::span<const std::uint8_t> preimage) { crypto_hash_sha256(hash_.data(), preimage.data(), preimage.size()); }

Distance Key::distance(const Key& other) const {
  Distance d;
  for (std::size_t i = 0; i < 32; ++i) d.bytes[i] = hash_[i] ^ other.hash_[i];
  return d;
}

}  // namespace p2p::kad
