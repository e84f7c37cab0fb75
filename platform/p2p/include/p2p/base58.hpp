// Base58 text with the Bitcoin alphabet, as peer identifiers and keys are written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace p2p::base58 {

std::string encode(std::span<const std::uint8_t> bytes);
// nullopt when the text holds a character outside the alphabet. Inputs longer than 4096 characters
// are refused too, so the quadratic decoder stays cheap on hostile text.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace p2p::base58
