/*
 * Converts between hex text and bytes; the fixed-size parser accepts only input that decodes to
 * exactly 32 bytes, so shorter values are rejected rather than padded.
 */
#include "eth/bytes.hpp"

#include <algorithm>

#include "core/hex.hpp"

namespace eth {

std::string to_hex_prefixed(std::span<const std::uint8_t> bytes) { return "0x" + core::to_hex(bytes); }

std::optional<Bytes> parse_hex_bytes(std::string_view text) { return core::from_hex(text); }

std::optional<H256> parse_h256(std::string_view text) {
  auto bytes = core::from_hex(text);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  H256 out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace eth
