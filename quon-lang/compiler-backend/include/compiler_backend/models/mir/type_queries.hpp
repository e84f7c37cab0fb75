// Questions about a single type's variant that the validation checks ask.
#pragma once

#include "basic_types/types/quon_type.hpp"

namespace compiler_backend::models::mir {

// True exactly for the variant `Boolean` (not `SecretBoolean`, not an array of booleans).
inline bool is_boolean(const basic_types::QuonType& t) noexcept {
  return t.discriminant() == basic_types::QuonValueKind::Boolean;
}
// True exactly for the variant `SecretBoolean`.
inline bool is_secret_boolean(const basic_types::QuonType& t) noexcept {
  return t.discriminant() == basic_types::QuonValueKind::SecretBoolean;
}
// True exactly for the variant `UnsignedInteger` (the public one).
inline bool is_unsigned_integer(const basic_types::QuonType& t) noexcept {
  return t.discriminant() == basic_types::QuonValueKind::UnsignedInteger;
}

}  // namespace compiler_backend::models::mir
