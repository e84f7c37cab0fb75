// Where and when this program was built. Values are fixed at build time; every call returns an
// equal record, and the texts are views of static storage.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace build_info {

struct BuildInfo {
  std::string_view commit_hash;       // 40 lowercase hexadecimal digits
  std::string_view arch;              // e.g. "x86_64"
  std::string_view os;                // e.g. "linux"
  std::string_view compiler_version;  // the compiler's name and version
  std::uint64_t build_timestamp = 0;  // seconds since 1970-01-01T00:00:00 UTC

  friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// A build time text that is not a decimal number fitting 64 bits.
struct InvalidBuildTimestamp {
  std::string text;
  std::string display() const { return "invalid build timestamp: " + text; }
};

// Decimal seconds to an integer; empty text, any non-digit or overflow is an error.
constexpr std::expected<std::uint64_t, InvalidBuildTimestamp> parse_build_timestamp(std::string_view text) {
  if (text.empty()) return std::unexpected(InvalidBuildTimestamp{std::string(text)});
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(InvalidBuildTimestamp{std::string(text)});
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::unexpected(InvalidBuildTimestamp{std::string(text)});
    v = v * 10 + d;
  }
  return v;
}

BuildInfo get_build_info();

}  // namespace build_info
