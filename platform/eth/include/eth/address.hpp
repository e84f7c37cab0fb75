// A 20-byte account or contract address.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "eth/bytes.hpp"
#include "eth/errors.hpp"

namespace eth {

class Address {
 public:
  using Array = std::array<std::uint8_t, 20>;

  constexpr Address() = default;
  constexpr explicit Address(const Array& bytes) : bytes_(bytes) {}

  // Parses 40 hexadecimal digits with an optional "0x". All-lower and all-upper digits are taken as
  // they are; mixed case must carry a valid EIP-55 checksum, so a mistyped checksummed address is
  // rejected instead of silently used.
  static std::expected<Address, ParseError> parse(std::string_view text);

  // The last 20 bytes of a 32-byte word (an indexed address topic, an ABI word).
  static Address from_word(const H256& word);

  // The address of an uncompressed secp256k1 public key (64 bytes X || Y, without the 0x04 tag).
  static Address from_public_key(std::span<const std::uint8_t, 64> xy);

  const Array& bytes() const { return bytes_; }
  std::span<const std::uint8_t> span() const { return bytes_; }

  // The 32-byte form: twelve zero bytes, then the address (a topic, an ABI word).
  H256 to_word() const;

  // "0x" and 40 lower-case digits.
  std::string to_hex() const;
  // The EIP-55 checksummed form.
  std::string to_checksum() const;
  std::string display() const { return to_checksum(); }
  std::string debug() const { return "Address(" + to_hex() + ")"; }

  friend auto operator<=>(const Address&, const Address&) = default;

 private:
  Array bytes_{};
};

}  // namespace eth

template <>
struct std::hash<eth::Address> {
  std::size_t operator()(const eth::Address& a) const noexcept {
    std::size_t h = 0;
    for (auto b : a.bytes()) h = h * 131 + b;
    return h;
  }
};
