// Helpers of the tests of this library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <type_traits>
#include <variant>

#include "basic_types/types/user_values.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace test_util {

// The fixed-width bytes of a value, as hex: two values with the same bytes are the same value.
template <class T>
std::string fixed_hex(const T& v) {
  auto bytes = serde::fixed::encode(v);
  return bytes ? core::to_hex(*bytes) : "<" + bytes.error().display() + ">";
}
template <class T>
std::string compact_hex(const T& v) {
  auto bytes = serde::compact::encode(v);
  return bytes ? core::to_hex(*bytes) : "<" + bytes.error().display() + ">";
}

// A user value has no wire form (its secrets leave the process only encoded), so tests compare
// user values by this text, which spells out every leaf, secrets included: for tests only.
inline std::string fixed_hex(const basic_types::UserValue& v) {
  if (const auto* a = v.as_array()) {
    std::string out = "[" + a->inner_type.debug() + ":";
    for (const auto& e : a->values) out += fixed_hex(e) + ",";
    return out + "]";
  }
  if (const auto* t = v.as_tuple()) return "(" + fixed_hex(t->left()) + "," + fixed_hex(t->right()) + ")";
  std::string out(basic_types::kind_name(v.discriminant()));
  // Appended rather than `out += "=" + text`: g++ 12 warns of an overlapping copy (-Wrestrict, a
  // false positive) when a literal is put in front of a temporary string.
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, basic_types::SecretInt> || std::is_same_v<P, basic_types::SecretUint>) {
          out.append("=").append(p.value().str());
        } else if constexpr (std::is_same_v<P, basic_types::QuonInt> || std::is_same_v<P, basic_types::QuonUint>) {
          out.append("=").append(p.to_decimal());
        } else if constexpr (std::is_same_v<P, bool>) {
          out += p ? "=true" : "=false";
        } else if constexpr (std::is_same_v<P, core::WipedBytes>) {
          out.append("=").append(core::to_hex(p));
        }
      },
      v.variant());
  return out;
}

}  // namespace test_util
