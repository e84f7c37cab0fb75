// Byte strings and 32-byte words as the chain uses them, with their "0x" hexadecimal text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eth {

using Bytes = std::vector<std::uint8_t>;

// A 32-byte word: a Keccak-256 digest, a transaction hash, a log topic.
using H256 = std::array<std::uint8_t, 32>;

// "0x" followed by two lower-case hexadecimal digits per byte ("0x" for no bytes).
std::string to_hex_prefixed(std::span<const std::uint8_t> bytes);

// Parses "0x"-prefixed (or bare) hexadecimal of even length; nullopt on any other text.
std::optional<Bytes> parse_hex_bytes(std::string_view text);

// Parses exactly 32 bytes of hexadecimal ("0x" optional).
std::optional<H256> parse_h256(std::string_view text);

}  // namespace eth
