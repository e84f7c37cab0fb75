/*
 * Maps integers to residues modulo an odd p and back. A signed x in [-h, h], with h = (p - 1) / 2,
 * is stored as x or p + x, and to_signed undoes this by splitting the residues at h. The checked
 * conversions refuse out-of-range input, while reduce wraps it.
 */
#include "cluster/interpreter/field.hpp"

#include <utility>

namespace cluster::interpreter {

// h_ is computed from p_ because the parameter p is already moved from, so p_ has to be declared
// before h_.
Field::Field(BigInt p) : p_(std::move(p)), h_((p_ - 1) / 2) {}

std::expected<Field, InterpreterError> Field::of(BigInt p) {
  if (p < 3 || (p & 1) == 0) {
    return std::unexpected(
        InterpreterError{InterpreterErrorKind::BadPrime, "modulus " + p.str() + " is not odd and at least 3"});
  }
  return Field(std::move(p));
}

BigInt Field::reduce(const BigInt& x) const {
  BigInt r = x % p_;  // truncating: takes the sign of x
  // One addition is enough, since r lies in (-p, p): for p = 7, -9 leaves -2, which becomes 5.
  if (r < 0) r += p_;
  return r;
}

std::expected<BigInt, InterpreterError> Field::from_signed(const BigInt& x) const {
  if (x > h_ || x < -h_) {
    return std::unexpected(
        InterpreterError{InterpreterErrorKind::InputOutOfRange, "signed integer " + x.str() + " is outside [-h, h]"});
  }
  return x < 0 ? BigInt(p_ + x) : x;
}

std::expected<BigInt, InterpreterError> Field::from_unsigned(const BigInt& x) const {
  if (x < 0 || x >= p_) {
    return std::unexpected(
        InterpreterError{InterpreterErrorKind::InputOutOfRange, "unsigned integer " + x.str() + " is outside [0, p)"});
  }
  return x;
}

// With p = 7 and h = 3, residue 3 stays 3 while 4 becomes -3.
BigInt Field::to_signed(const BigInt& residue) const { return residue > h_ ? BigInt(residue - p_) : residue; }

Reading reading_of(basic_types::QuonValueKind kind) noexcept {
  using K = basic_types::QuonValueKind;
  switch (kind) {
    case K::UnsignedInteger:
    case K::SecretUnsignedInteger:
    case K::SecretNonZeroUnsignedInteger:
    case K::ShamirShareUnsignedInteger:
    case K::ShamirParticleUnsignedInteger:
      return Reading::Unsigned;
    case K::Boolean:
    case K::SecretBoolean:
    case K::ShamirShareBoolean:
    case K::ShamirParticleBoolean:
      return Reading::Boolean;
    case K::SecretBlob:
    case K::Array:
    case K::Tuple:
      return Reading::NotScalar;
    // Kinds not named above read as signed, so a new unsigned kind has to be listed explicitly.
    default:
      return Reading::Signed;
  }
}

}  // namespace cluster::interpreter
