/*
 * Converts account addresses between hexadecimal text, 32-byte words and public keys. Text enters
 * through parse, which checks length, digits and, for mixed case, the checksum. Words and key
 * digests contribute their last 20 bytes. The checksum form is derived from the lowercase digits
 * and their Keccak-256 digest, and parse recomputes it to verify input.
 */
#include "eth/address.hpp"

#include <algorithm>
#include <cctype>

#include "core/hex.hpp"
#include "eth/keccak.hpp"

namespace eth {

std::expected<Address, ParseError> Address::parse(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 40) return std::unexpected(ParseError("invalid address", "expected 40 hexadecimal digits"));
  auto bytes = core::from_hex(text);
  if (!bytes) return std::unexpected(ParseError("invalid address", "not hexadecimal"));
  Array raw;
  std::copy(bytes->begin(), bytes->end(), raw.begin());
  Address out(raw);
  const bool has_lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'f'; });
  const bool has_upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
  // Only mixed case carries a checksum, so text in a single letter case or without letters skips
  // the comparison. substr(2) drops the 0x that text has already lost.
  if (has_lower && has_upper && out.to_checksum().substr(2) != text) {
    return std::unexpected(ParseError("invalid address", "mixed-case checksum does not match"));
  }
  return out;
}

Address Address::from_word(const H256& word) {
  Array raw;
  std::copy(word.begin() + 12, word.end(), raw.begin());
  return Address(raw);
}

Address Address::from_public_key(std::span<const std::uint8_t, 64> xy) {
  const H256 digest = keccak256(std::span<const std::uint8_t>(xy));
  Array raw;
  std::copy(digest.begin() + 12, digest.end(), raw.begin());
  return Address(raw);
}

H256 Address::to_word() const {
  H256 out{};
  std::copy(bytes_.begin(), bytes_.end(), out.begin() + 12);
  return out;
}

std::string Address::to_hex() const { return to_hex_prefixed(bytes_); }

std::string Address::to_checksum() const {
  const std::string lower = core::to_hex(bytes_);
  const H256 digest = keccak256(lower);
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Digit i pairs with nibble i of the digest, high half first: i = 5 reads the low half of
    // digest[2].
    const int nib = (digest[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0x0f;
    const char c = lower[i];
    out.push_back(c >= 'a' && nib >= 8 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
  }
  return out;
}

}  // namespace eth
