/*
 * Names a kind by using its numeric value as an index into a table, so the names must stay in the
 * order of the enumerators.
 */
#include "basic_types/types/kind.hpp"

#include <array>

namespace basic_types {

std::string_view kind_name(QuonValueKind kind) noexcept {
  static constexpr std::array<std::string_view, quon_value_kind_count> names{
      "Integer",
      "UnsignedInteger",
      "Boolean",
      "SecretInteger",
      "SecretUnsignedInteger",
      "SecretNonZeroInteger",
      "SecretNonZeroUnsignedInteger",
      "SecretBoolean",
      "SecretBlob",
      "ShamirShareInteger",
      "ShamirShareUnsignedInteger",
      "ShamirShareBoolean",
      "ShamirParticleInteger",
      "ShamirParticleUnsignedInteger",
      "ShamirParticleBoolean",
      "Array",
      "Tuple",
  };
  const auto index = static_cast<std::size_t>(kind);
  // A value cast from outside the enumeration gives "?" instead of reading past the table.
  return index < names.size() ? names[index] : std::string_view("?");
}

}  // namespace basic_types
