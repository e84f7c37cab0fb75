#include "pyclient/uuid_parse.hpp"

#include <array>

namespace py_corvane_client::pyclient {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string bad_character(char c, std::size_t at) {
  return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `" +
         std::string(1, c) + "` at " + std::to_string(at + 1);
}

}  // namespace

std::expected<cvm_runtime::Uuid, std::string> parse_uuid(std::string_view text) {
  std::size_t offset = 0;
  std::string_view body = text;
  if (body.starts_with("urn:uuid:")) {
    body.remove_prefix(9);
    offset = 9;
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
    offset = 1;
  }
  cvm_runtime::Uuid id{};
  if (body.size() == 32) {
    for (std::size_t i = 0; i < 32; ++i) {
      if (hex_value(body[i]) < 0) return std::unexpected(bad_character(body[i], offset + i));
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
          return std::unexpected(hex_value(body[i]) < 0 ? bad_character(body[i], offset + i)
                                                        : "invalid group length: expected groups of 8, 4, 4, 4 "
                                                          "and 12 hexadecimal digits");
        }
        continue;
      }
      if (hex_value(body[i]) < 0) {
        if (body[i] == '-')
          return std::unexpected(
              std::string("invalid group length: expected groups of 8, 4, 4, 4 and 12 hexadecimal digits"));
        return std::unexpected(bad_character(body[i], offset + i));
      }
      digits.push_back(body[i]);
    }
    for (std::size_t i = 0; i < 16; ++i)
      id.data[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    return id;
  }
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (hex_value(body[i]) < 0 && body[i] != '-') return std::unexpected(bad_character(body[i], offset + i));
  }
  return std::unexpected("invalid length: expected length 32 for simple format or 36 for hyphenated format, found " +
                         std::to_string(text.size()));
}

}  // namespace py_corvane_client::pyclient
