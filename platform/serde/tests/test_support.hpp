/*
 * Converts between hex texts and bytes for the tests, dropping spaces so that cases can group
 * their digits.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hex.hpp"

namespace serde_test {

inline std::vector<std::uint8_t> bytes(const std::string& hex) {
  std::string clean;
  for (char c : hex)
    if (c != ' ') clean += c;
  return *core::from_hex(clean);
}

inline std::string hex(const std::vector<std::uint8_t>& b) { return core::to_hex(b); }

}  // namespace serde_test
