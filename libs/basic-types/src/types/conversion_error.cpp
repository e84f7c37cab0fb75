/*
 * Turns a conversion failure, held as a variant, into a readable text, a debug text and an
 * optional underlying cause.
 */
#include "basic_types/homogeneous_types/conversion_error.hpp"

namespace basic_types {

std::string HomogeneousConversionError::display() const {
  switch (v_.index()) {
    case 0:
      return "not enough underlying values to rebuild the value";
    case 1:
      return std::get<1>(v_).type.debug() + " is not a primitive type";
    case 2:
      return std::get<2>(v_).type.debug() + " is a blob and cannot be converted into a primitive value";
    case 3:
      return "underlying type " + std::get<3>(v_).type.debug() + " is not supported";
    // Index 4, the wrapped `TypeError`, is handled as the default. A further alternative would
    // also land here and make `std::get<4>` throw, so it needs its own case, in `debug()` too.
    default:
      return std::get<4>(v_).display();
  }
}

std::string HomogeneousConversionError::debug() const {
  switch (v_.index()) {
    case 0:
      return "NotEnoughValues";
    case 1:
      return "NotPrimitiveType(" + std::get<1>(v_).type.debug() + ")";
    case 2:
      return "BlobNotPrimitiveValue(" + std::get<2>(v_).type.debug() + ")";
    case 3:
      return "UnsupportedType(" + std::get<3>(v_).type.debug() + ")";
    default:
      return "TypeError(" + std::get<4>(v_).debug() + ")";
  }
}

std::optional<TypeError> HomogeneousConversionError::cause() const {
  // The other alternatives are themselves the failure and have no cause.
  if (const auto* e = std::get_if<4>(&v_)) return *e;
  return std::nullopt;
}

}  // namespace basic_types
