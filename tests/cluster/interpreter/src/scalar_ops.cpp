/*
 * Evaluates one scalar operation on residues modulo p. Addition, subtraction and multiplication
 * work on the residues directly, while ordering, division and right shift first turn operands into
 * integers through integer_of, because their result depends on sign. Arithmetic results are
 * brought back into [0, p), and comparisons yield 0 or 1. Operands such as a zero divisor or a
 * negative exponent come back as errors.
 */
#include "scalar_ops.hpp"

#include <boost/multiprecision/integer.hpp>
#include <string>

namespace cluster::interpreter::detail {

namespace {

// Shift amounts beyond this move every bit of any field element out; they are capped before
// they size anything.
constexpr unsigned max_shift = 4096;

// Boolean and unsigned residues are used as they stand; with p = 7, residue 6 is -1 when signed
// and 6 otherwise.
BigInt integer_of(Scalar s, const Field& field) {
  return s.reading == Reading::Signed ? field.to_signed(s.residue) : s.residue;
}

// Floor division and its remainder (the remainder takes the sign of the divisor).
BigInt floor_div(const BigInt& a, const BigInt& b) {
  BigInt q = a / b;  // truncates towards zero
  // Truncation is one too high when the division is inexact and the signs differ: -7 / 2 truncates
  // to -3 and is lowered to -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) q -= 1;
  return q;
}

// Built on the floored quotient so that the two stay consistent: -7 mod 2 is -7 - (-4 * 2) = 1,
// and 7 mod -2 is 7 - 8 = -1.
BigInt floor_mod(const BigInt& a, const BigInt& b) { return a - floor_div(a, b) * b; }

BigInt boolean(bool b) { return b ? 1 : 0; }

std::expected<unsigned, InterpreterError> shift_amount(Scalar s, const Field& field) {
  const BigInt k = integer_of(s, field);
  if (k < 0)
    return std::unexpected(InterpreterError{InterpreterErrorKind::TypeMismatch, "negative shift amount " + k.str()});
  // The comparison is made on the BigInt, so the conversion only sees amounts that fit in
  // unsigned.
  return k > max_shift ? max_shift : k.convert_to<unsigned>();
}

}  // namespace

std::expected<BigInt, InterpreterError> binary(OperationKind kind, Scalar left, Scalar right, const Field& field) {
  const BigInt& p = field.prime();
  switch (kind) {
    case OperationKind::Addition:
      return field.reduce(left.residue + right.residue);
    case OperationKind::Subtraction:
      return field.reduce(left.residue - right.residue);
    case OperationKind::Multiplication:
      return field.reduce(left.residue * right.residue);
    case OperationKind::Equals:
    case OperationKind::PublicOutputEquality:
      // Each residue in [0, p) stands for one field element, so equality needs no reading.
      return boolean(left.residue == right.residue);
    case OperationKind::LessThan:
      return boolean(integer_of(left, field) < integer_of(right, field));
    case OperationKind::LessOrEqualThan:
      return boolean(integer_of(left, field) <= integer_of(right, field));
    case OperationKind::GreaterThan:
      return boolean(integer_of(left, field) > integer_of(right, field));
    case OperationKind::GreaterOrEqualThan:
      return boolean(integer_of(left, field) >= integer_of(right, field));
    case OperationKind::Division:
    case OperationKind::Modulo: {
      if (right.residue == 0)
        return std::unexpected(InterpreterError{InterpreterErrorKind::DivisionByZero, "division by zero"});
      const BigInt a = integer_of(left, field);
      const BigInt b = integer_of(right, field);
      return field.reduce(kind == OperationKind::Division ? floor_div(a, b) : floor_mod(a, b));
    }
    case OperationKind::Power: {
      const BigInt e = integer_of(right, field);
      if (e < 0)
        return std::unexpected(
            InterpreterError{InterpreterErrorKind::NegativeExponent, "negative exponent " + e.str()});
      // Modular exponentiation keeps the intermediates small even for an exponent close to p, and
      // its result needs no further reduce.
      return BigInt(boost::multiprecision::powm(left.residue, e, p));
    }
    case OperationKind::LeftShift: {
      const BigInt k = integer_of(right, field);
      if (k < 0)
        return std::unexpected(
            InterpreterError{InterpreterErrorKind::TypeMismatch, "negative shift amount " + k.str()});
      // The factor is taken modulo p, so a large shift needs no cap here: with p = 7, 3 shifted
      // left by 5 is 3 * 4 = 12, giving 5.
      const BigInt factor = boost::multiprecision::powm(BigInt(2), k, p);
      return field.reduce(left.residue * factor);
    }
    case OperationKind::RightShift:
    case OperationKind::TruncPr: {
      auto k = shift_amount(right, field);
      if (!k) return std::unexpected(k.error());
      // Flooring rounds negative values down: -5 shifted right by 1 is -3, and a capped shift
      // leaves -1 for a negative value and 0 for the rest.
      return field.reduce(floor_div(integer_of(left, field), boost::multiprecision::pow(BigInt(2), *k)));
    }
    default:
      break;
  }
  return std::unexpected(InterpreterError{InterpreterErrorKind::TypeMismatch, "not a scalar binary operation"});
}

std::expected<BigInt, InterpreterError> negate(Scalar operand) {
  if (operand.reading != Reading::Boolean) {
    return std::unexpected(InterpreterError{InterpreterErrorKind::TypeMismatch, "not of a non-boolean value"});
  }
  // A nonzero residue counts as true, so the result is 0 or 1 whatever the operand holds.
  return boolean(operand.residue == 0);
}

}  // namespace cluster::interpreter::detail
