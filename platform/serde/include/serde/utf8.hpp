// UTF-8 validation for texts read from the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace serde {

// nullopt for valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); otherwise where
// and how the bytes go wrong, e.g. "invalid utf-8 sequence of 1 bytes from index 3".
std::optional<std::string> utf8_problem(std::span<const std::uint8_t> bytes);

}  // namespace serde
