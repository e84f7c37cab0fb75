/*
 * Turns the text of a UUID into its 16 bytes, or into a message that points at the fault.
 * parse_uuid strips a prefix or braces, then chooses by the length of what is left: 32 plain
 * digits, 36 with hyphens, or an error. The count of stripped bytes travels along in offset, so
 * that bad_character reports positions in the caller's own text.
 */
#include "pyclient/uuid_parse.hpp"

#include <array>

namespace py_corvane_client::pyclient {

namespace {

// Bytes outside ASCII fit none of the ranges and give -1 too, so callers test for a result below
// 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character that starts at byte `at` of `text` (valid UTF-8: Python's own text), whole, and
// its position counted in characters from 1.
std::string bad_character(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t position = 1;
  for (std::size_t i = 0; i < at; ++i) {
    // Continuation bytes (10xxxxxx) are not counted: in `ééz` the z is at byte index 4 but is
    // reported at 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
         std::string(text.substr(at, width)) + "` at " + std::to_string(position);
}

}  // namespace

std::expected<cvm_runtime::Uuid, std::string> parse_uuid(std::string_view text) {
  std::size_t offset = 0;
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    // Braces come off only around exactly 36 bytes; braced plain digits keep them and are refused
    // with `{` at 1.
    body = body.substr(1, 36);
    offset = 1;
  }
  cvm_runtime::Uuid id{};
  if (body.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (hex_value(body[i]) < 0) return std::unexpected(bad_character(text, offset + i));
    }
    for (std::size_t i = 0; i < 16; ++i)
      id.data[i] = static_cast<std::uint8_t>(hex_value(body[2 * i]) * 16 + hex_value(body[2 * i + 1]));
    return id;
  }
  if (body.size() == 36) {
    static constexpr std::array<std::size_t, 4> kHyphens{8, 13, 18, 23};
    std::string digits;
    for (std::size_t i = 0; i < 36; ++i) {
      const bool hyphen_here = i == kHyphens[0] || i == kHyphens[1] || i == kHyphens[2] || i == kHyphens[3];
      if (hyphen_here) {
        if (body[i] != '-') {
          // A digit in a hyphen's place means a group is too long, not that the character is
          // invalid.
          return std::unexpected(hex_value(body[i]) < 0 ? bad_character(text, offset + i)
                                                        : "invalid group length: expected groups of 8, 4, 4, 4 "
                                                          "and 12 hexadecimal digits");
        }
        continue;
      }
      if (hex_value(body[i]) < 0) {
        if (body[i] == '-')
          return std::unexpected(
              std::string("invalid group length: expected groups of 8, 4, 4, 4 and 12 hexadecimal digits"));
        return std::unexpected(bad_character(text, offset + i));
      }
      digits.push_back(body[i]);
    }
    for (std::size_t i = 0; i < 16; ++i)
      id.data[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return id;
  }
  // A bad character takes precedence over a wrong length. Past this loop the text is all ASCII, so
  // its size in bytes is also its length in characters, prefix included: `urn:uuid:abc` reports
  // 12.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (hex_value(body[i]) < 0 && body[i] != '-') return std::unexpected(bad_character(text, offset + i));
  }
  return std::unexpected("invalid length: expected length 32 for simple format or 36 for hyphenated format, found " +
                         std::to_string(text.size()));
}

}  // namespace py_corvane_client::pyclient
