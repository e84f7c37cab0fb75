// Unsigned 256-bit amounts (wei, gas, token counts, ABI words) and their text and byte forms.
//
// Arithmetic on U256 wraps modulo 2^256; callers that can overflow (for example a price of
// arbitrary precision) check the range before they convert.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/multiprecision/cpp_int.hpp>

#include "eth/bytes.hpp"

namespace eth {

using U256 = boost::multiprecision::uint256_t;

// The 32-byte big-endian form.
H256 to_be_bytes(const U256& value);

// Big-endian bytes without leading zeros; empty for zero (the RLP form of an integer).
Bytes to_minimal_be(const U256& value);

// Reads up to 32 big-endian bytes; nullopt for more than 32.
std::optional<U256> from_be_bytes(std::span<const std::uint8_t> bytes);

// JSON-RPC quantity: "0x" and hexadecimal digits without leading zeros ("0x0" for zero).
std::string to_quantity(const U256& value);

// Parses a JSON-RPC quantity: "0x" followed by 1 to 64 hexadecimal digits (leading zeros are
// tolerated, as some nodes send them). nullopt on anything else.
std::optional<U256> parse_quantity(std::string_view text);

// Decimal text and its strict inverse (digits only, at most 2^256 - 1).
std::string to_decimal(const U256& value);
std::optional<U256> parse_decimal(std::string_view text);

// The value when it fits in 64 bits.
std::optional<std::uint64_t> to_u64(const U256& value);

}  // namespace eth
