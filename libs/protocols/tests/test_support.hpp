#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hex.hpp"
#include "math/modular/encoding.hpp"
#include "serde/frame.hpp"

namespace protocols_test {

// Hex with optional blanks for readability: "01 fb2c01".
inline std::vector<std::uint8_t> bytes(std::string_view spaced) {
  std::string clean;
  for (char c : spaced)
    if (c != ' ') clean += c;
  return *core::from_hex(clean);
}

inline std::string hex(const std::vector<std::uint8_t>& b) { return core::to_hex(b); }
inline std::string hex(std::string_view spaced) { return hex(bytes(spaced)); }

// The number 7 modulo the 64-bit safe prime: on the wire 08 0700000000000000 00.
inline math::EncodedModularNumber seven() { return {{7, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime}; }
inline constexpr std::string_view seven_hex = "08 0700000000000000 00";
inline constexpr std::string_view seven_debug = "EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime }";

// Decodes a codec frame (tag 0, then the body given in hex) as T: "decoded" or the error's text.
template <class T>
std::string decode_text(std::string_view body) {
  auto r = serde::frame::decode<T>(bytes("00" + std::string(body)));
  return r ? std::string("decoded") : r.error().display();
}

}  // namespace protocols_test
