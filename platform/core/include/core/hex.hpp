// Lowercase hexadecimal text of bytes, and its strict inverse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace core {

std::string to_hex(std::span<const std::uint8_t> bytes);

// Accepts upper- and lowercase digits and an optional "0x" prefix; nullopt for odd length or a non-digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace core
