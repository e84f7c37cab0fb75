// Base58 text of bytes, Bitcoin alphabet
// ("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz").
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace basic_types::base58 {

// The longest byte string the decoder yields, leading zero bytes included.
inline constexpr std::size_t max_decoded_size = 132;

enum class DecodeFailure { InvalidCharacter, InvalidLength };

std::string encode(std::span<const std::uint8_t> bytes);

// Decodes left to right, so the first problem in the text decides the failure: a character
// outside the alphabet (or any non-ASCII byte) is InvalidCharacter; a value that needs more than
// `max_decoded_size` bytes is InvalidLength.
std::expected<std::vector<std::uint8_t>, DecodeFailure> decode(std::string_view text);

}  // namespace basic_types::base58
