/*
 * Hashes bytes or text with the original Keccak padding, which gives different digests from
 * standardised SHA3-256; a selector is the first four digest bytes of a signature.
 */
#include "eth/keccak.hpp"

#include <cryptopp/keccak.h>

namespace eth {

H256 keccak256(std::span<const std::uint8_t> data) {
  CryptoPP::Keccak_256 hash;
  hash.Update(data.data(), data.size());
  H256 out;
  hash.Final(out.data());
  return out;
}

H256 keccak256(std::string_view text) {
  return keccak256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::array<std::uint8_t, 4> selector_of(std::string_view signature) {
  const H256 digest = keccak256(signature);
  return {digest[0], digest[1], digest[2], digest[3]};
}

}  // namespace eth
