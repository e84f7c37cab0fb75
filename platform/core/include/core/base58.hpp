// Base58 text of bytes, Bitcoin alphabet
// ("123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"): how party and peer identifiers
// and keys are written for people.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core::base58 {

enum class DecodeFailure { InvalidCharacter, InvalidLength };

std::string encode(std::span<const std::uint8_t> bytes);

// Decodes left to right, so the first problem in the text decides the failure: a character
// outside the alphabet (or any non-ASCII byte) is InvalidCharacter; a value that needs more than
// `max_decoded_size` bytes, leading zero bytes included, is InvalidLength. The bound also keeps
// the quadratic work on hostile text small. Working digits are wiped, since key texts pass here.
std::expected<std::vector<std::uint8_t>, DecodeFailure> decode(std::string_view text, std::size_t max_decoded_size);

}  // namespace core::base58
