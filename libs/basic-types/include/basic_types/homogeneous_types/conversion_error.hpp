// The failure of rebuilding a value from its underlying elements, or of turning a value into a
// single primitive value.
//
// Variants in order: 0 `NotEnoughValues`, 1 `NotPrimitiveType` (type), 2 `BlobNotPrimitiveValue`
// (type), 3 `UnsupportedType` (type), 4 `TypeError`. Types are shown by their debug text. Only
// the `TypeError` variant has a cause. Owns its payload; copies are deep.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/type_error.hpp"

namespace basic_types {

class HomogeneousConversionError {
 public:
  struct NotEnoughValues {
    friend bool operator==(const NotEnoughValues&, const NotEnoughValues&) = default;
  };
  struct NotPrimitiveType {
    QuonType type;
    friend bool operator==(const NotPrimitiveType&, const NotPrimitiveType&) = default;
  };
  struct BlobNotPrimitiveValue {
    QuonType type;
    friend bool operator==(const BlobNotPrimitiveValue&, const BlobNotPrimitiveValue&) = default;
  };
  struct UnsupportedType {
    QuonType type;
    friend bool operator==(const UnsupportedType&, const UnsupportedType&) = default;
  };
  using Variant = std::variant<NotEnoughValues, NotPrimitiveType, BlobNotPrimitiveValue, UnsupportedType, TypeError>;

  HomogeneousConversionError(Variant v) : v_(std::move(v)) {}                                        // NOLINT
  HomogeneousConversionError(NotEnoughValues e) : v_(std::in_place_index<0>, e) {}                   // NOLINT
  HomogeneousConversionError(NotPrimitiveType e) : v_(std::in_place_index<1>, std::move(e)) {}       // NOLINT
  HomogeneousConversionError(BlobNotPrimitiveValue e) : v_(std::in_place_index<2>, std::move(e)) {}  // NOLINT
  HomogeneousConversionError(UnsupportedType e) : v_(std::in_place_index<3>, std::move(e)) {}        // NOLINT
  HomogeneousConversionError(TypeError e) : v_(std::in_place_index<4>, e) {}                         // NOLINT
  HomogeneousConversionError(TypeError::Kind k) : v_(std::in_place_index<4>, k) {}                   // NOLINT

  const Variant& variant() const noexcept { return v_; }
  std::size_t index() const noexcept { return v_.index(); }

  // "not enough underlying values to rebuild the value", "<type> is not a primitive type",
  // "<type> is a blob and cannot be converted into a primitive value", "underlying type <type> is
  // not supported", or the TypeError's own text.
  std::string display() const;
  // The variant name, then for variants 1 to 4 the payload's debug text in parentheses.
  std::string debug() const;
  // The carried TypeError, for that variant only.
  std::optional<TypeError> cause() const;

  friend bool operator==(const HomogeneousConversionError&, const HomogeneousConversionError&) = default;

 private:
  Variant v_;
};

}  // namespace basic_types
