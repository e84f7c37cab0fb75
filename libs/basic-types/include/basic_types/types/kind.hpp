// The kind of a program value or value type: the variant alone, without contents.
//
// The enumerators and their numbers are the variant indices shared by `QuonType`, `QuonValue`
// and their wire forms; the first fifteen are leaves, `Array` and `Tuple` the compound kinds.
#pragma once

#include <cstdint>
#include <string_view>

namespace basic_types {

enum class QuonValueKind : std::uint8_t {
  Integer = 0,
  UnsignedInteger = 1,
  Boolean = 2,
  SecretInteger = 3,
  SecretUnsignedInteger = 4,
  SecretNonZeroInteger = 5,
  SecretNonZeroUnsignedInteger = 6,
  SecretBoolean = 7,
  SecretBlob = 8,
  ShamirShareInteger = 9,
  ShamirShareUnsignedInteger = 10,
  ShamirShareBoolean = 11,
  ShamirParticleInteger = 12,
  ShamirParticleUnsignedInteger = 13,
  ShamirParticleBoolean = 14,
  Array = 15,
  Tuple = 16,
};

// Number of kinds; a wire variant index must be below it.
inline constexpr std::uint32_t quon_value_kind_count = 17;

// The variant name ("Integer" ... "ShamirParticleBoolean", "Array", "Tuple"); this is also the
// debug text of a kind. A number outside the enumeration gives "?".
std::string_view kind_name(QuonValueKind kind) noexcept;

// False for `Array` and `Tuple`, true for the fifteen leaf kinds.
constexpr bool is_leaf_kind(QuonValueKind kind) noexcept {
  return static_cast<std::uint8_t>(kind) < static_cast<std::uint8_t>(QuonValueKind::Array);
}

}  // namespace basic_types
