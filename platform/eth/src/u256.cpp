/*
 * Converts 256-bit integers to and from big-endian bytes, hexadecimal quantities and decimal text.
 * Parsers and narrowing conversions return an empty optional when the input is malformed or does
 * not fit, and do not wrap.
 */
#include "eth/u256.hpp"

#include "core/hex.hpp"

#include <algorithm>
#include <iterator>

namespace eth {

H256 to_be_bytes(const U256& value) {
  H256 out{};
  const Bytes minimal = to_minimal_be(value);
  // Right-aligns the bytes: 256 has the minimal form 01 00, which lands at offset 30 behind 30
  // zeros.
  std::copy(minimal.begin(), minimal.end(), out.begin() + (32 - minimal.size()));
  return out;
}

Bytes to_minimal_be(const U256& value) {
  Bytes out;
  // Zero yields no bytes at all, which the RLP encoder relies on.
  if (value == 0) return out;
  boost::multiprecision::export_bits(value, std::back_inserter(out), 8, true);
  return out;
}

std::optional<U256> from_be_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 32) return std::nullopt;
  U256 out = 0;
  if (!bytes.empty()) boost::multiprecision::import_bits(out, bytes.begin(), bytes.end(), 8, true);
  return out;
}

std::string to_quantity(const U256& value) {
  // The loop below skips leading zero digits and would leave a bare "0x" for zero.
  if (value == 0) return "0x0";
  static constexpr char digits[] = "0123456789abcdef";
  const H256 be = to_be_bytes(value);
  std::string out = "0x";
  bool leading = true;
  for (std::uint8_t b : be) {
    for (int shift : {4, 0}) {
      const int d = (b >> shift) & 0x0f;
      if (leading && d == 0) continue;
      leading = false;
      out.push_back(digits[d]);
    }
  }
  return out;
}

std::optional<U256> parse_quantity(std::string_view text) {
  if (!text.starts_with("0x") && !text.starts_with("0X")) return std::nullopt;
  text.remove_prefix(2);
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are already gone, except for a lone one, so "0x00ff" gives 255 and "0x" is
  // refused. At most 64 digits of 4 bits remain, so the shifts below lose nothing.
  if (text.empty() || text.size() > 64) return std::nullopt;
  U256 out = 0;
  for (char c : text) {
    const int d = core::hex_digit(c);
    if (d < 0) return std::nullopt;
    out = (out << 4) | d;
  }
  return out;
}

std::string to_decimal(const U256& value) { return value.str(); }

std::optional<U256> parse_decimal(std::string_view text) {
  // The largest 256-bit value has 78 digits. Some 78-digit numbers are larger still, so the sum is
  // built in 512 bits and compared with the limit afterwards.
  if (text.empty() || text.size() > 78) return std::nullopt;
  boost::multiprecision::uint512_t wide = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    wide = wide * 10 + (c - '0');
  }
  if (wide > boost::multiprecision::uint512_t(std::numeric_limits<U256>::max())) return std::nullopt;
  return U256(wide);
}

std::optional<std::uint64_t> to_u64(const U256& value) {
  if (value > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace eth
