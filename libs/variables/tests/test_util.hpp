// Helpers of the tests of this library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace test_util
