/*
 * Builds serde failures as a pair of an ErrorKind and a finished message, so callers pass only the
 * values they found. The factories keep no state; debug() later joins the kind's name and the
 * message into one string.
 */
#include "serde/error.hpp"

#include <fmt/format.h>

namespace serde {

// The byte prints as a number, not a character: 2 gives "found 2".
Error Error::invalid_bool(std::uint8_t found) {
  return {ErrorKind::InvalidBool, fmt::format("invalid u8 while decoding bool, expected 0 or 1, found {}", found)};
}

Error Error::invalid_utf8(std::string_view detail) {
  return {ErrorKind::InvalidUtf8, fmt::format("string is not valid utf8: {}", detail)};
}

Error Error::invalid_tag(std::uint64_t found) {
  return {ErrorKind::InvalidTag, fmt::format("tag for enum is not valid, found {}", found)};
}

// `count` is the exclusive bound: with 9 variants, index 8 is the last valid one and 9 is reported
// against 0 <= i < 9.
Error Error::invalid_variant(std::uint64_t index, std::uint64_t count) {
  return {ErrorKind::InvalidVariant,
          fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", index, count)};
}

Error Error::u128_range() {
  return {ErrorKind::U128Range, "Invalid value (u128 range): you may have a version or configuration disagreement?"};
}

Error Error::reserved_marker() {
  return {ErrorKind::ReservedMarker, "byte 255 is reserved as an extension point; it should not be encoding anything"};
}

Error Error::integer_too_large(std::string_view field, std::uint64_t value) {
  return {ErrorKind::IntegerTooLarge, fmt::format("Invalid {} {}: you may have a version disagreement?", field, value)};
}

Error Error::depth_limit() { return {ErrorKind::DepthLimit, "nesting depth limit exceeded"}; }

// Shares the Custom kind with invalid_length, so only the text tells the two apart.
Error Error::invalid_value(std::string_view unexpected, std::string_view expected) {
  return {ErrorKind::Custom, fmt::format("invalid value: {}, expected {}", unexpected, expected)};
}

Error Error::invalid_length(std::uint64_t length, std::string_view expected) {
  return {ErrorKind::Custom, fmt::format("invalid length {}, expected {}", length, expected)};
}

std::string Error::debug() const {
  // Indexed by the numeric value of kind_, so the order must match ErrorKind's enumerators.
  static constexpr const char* names[] = {"UnexpectedEnd",   "SizeLimit",      "InvalidBool",   "InvalidUtf8",
                                          "InvalidTag",      "InvalidVariant", "U128Range",     "ReservedMarker",
                                          "IntegerTooLarge", "DepthLimit",     "UnknownLength", "Custom"};
  // {:?} quotes and escapes the text, as in DepthLimit("nesting depth limit exceeded").
  return fmt::format("{}({:?})", names[static_cast<int>(kind_)], text_);
}

}  // namespace serde
