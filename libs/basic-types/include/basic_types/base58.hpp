// Base58 text of party identifiers (Bitcoin alphabet), bounded to the identifiers' 132 bytes.
#pragma once

#include "core/base58.hpp"

namespace basic_types::base58 {

// The longest byte string the decoder yields, leading zero bytes included.
inline constexpr std::size_t max_decoded_size = 132;

using core::base58::DecodeFailure;
using core::base58::encode;

inline std::expected<std::vector<std::uint8_t>, DecodeFailure> decode(std::string_view text) {
  return core::base58::decode(text, max_decoded_size);
}

}  // namespace basic_types::base58
