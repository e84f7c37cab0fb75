// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "eth/bytes.hpp"

namespace eth {

H256 keccak256(std::span<const std::uint8_t> data);
H256 keccak256(std::string_view text);

// The first four bytes of keccak256(signature): a function or custom-error selector.
std::array<std::uint8_t, 4> selector_of(std::string_view signature);

}  // namespace eth
