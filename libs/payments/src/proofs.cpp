/*
 * Converts payment proofs to and from their fixed binary form and parses signature components from
 * quantity text.
 */
#include "payments/proofs.hpp"

#include "serde/serde.hpp"

namespace payments {

std::optional<eth::U256> ProofSignature::parse_component(const std::string& text) { return eth::parse_quantity(text); }

std::expected<std::vector<std::uint8_t>, serde::Error> BasicProof::to_bytes() const {
  return serde::fixed::encode(*this);
}

std::expected<BasicProof, serde::Error> BasicProof::from_bytes(std::span<const std::uint8_t> bytes) {
  std::size_t consumed = 0;
  auto proof = serde::fixed::decode<BasicProof>(bytes, &consumed);
  if (!proof) return std::unexpected(proof.error());
  // The decoder may stop before the end of the input, so a valid proof followed by even one extra
  // byte is refused here.
  if (consumed != bytes.size())
    return std::unexpected(serde::Error::invalid_length(bytes.size(), "the proof's own length"));
  return proof;
}

}  // namespace payments
