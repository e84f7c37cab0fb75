// The failure of encoding or decoding a value in either binary form.
//
// The text is the system's fixed phrase for the failure; callers wrap it ("encoding: ", "decoding: ")
// rather than rewording it. Errors compare by kind and text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serde {

enum class ErrorKind : std::uint8_t {
  UnexpectedEnd,    // input ends before the value is complete
  SizeLimit,        // encoding only: the body would exceed the limit
  InvalidBool,      // a truth-value byte other than 0 or 1
  InvalidUtf8,      // a text that is not UTF-8
  InvalidTag,       // an optional-value tag other than 0 or 1
  InvalidVariant,   // a variant index outside the enumeration
  U128Range,        // marker 254 in a field of 64 bits or fewer
  ReservedMarker,   // marker 255
  IntegerTooLarge,  // a variable-length value too large for its field
  DepthLimit,       // nesting deeper than the reader allows
  UnknownLength,    // encoding a container that cannot state its count
  Custom,           // a check of the type's own decoder
};

class Error {
 public:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  static Error unexpected_end() { return {ErrorKind::UnexpectedEnd, "io error: unexpected end of file"}; }
  static Error size_limit() { return {ErrorKind::SizeLimit, "the size limit has been reached"}; }
  static Error invalid_bool(std::uint8_t found);
  static Error invalid_utf8(std::string_view detail);
  static Error invalid_tag(std::uint64_t found);
  static Error invalid_variant(std::uint64_t index, std::uint64_t count);
  static Error u128_range();
  static Error reserved_marker();
  static Error integer_too_large(std::string_view field, std::uint64_t value);
  static Error depth_limit();
  static Error custom(std::string text) { return {ErrorKind::Custom, std::move(text)}; }
  // "invalid value: <unexpected>, expected <expectation>", the phrase readers use for a value
  // that has the right form but is not one the type accepts.
  static Error invalid_value(std::string_view unexpected, std::string_view expected);

  // "invalid length <n>, expected <expectation>", for a byte form of the wrong size.
  static Error invalid_length(std::uint64_t length, std::string_view expected);

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& display() const noexcept { return text_; }
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::string text_;
};

}  // namespace serde
