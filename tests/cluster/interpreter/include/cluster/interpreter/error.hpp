// Why a program could not be evaluated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cluster::interpreter {

enum class InterpreterErrorKind : std::uint8_t {
  // A division or modulo whose divisor is zero.
  DivisionByZero,
  // A power with a negative exponent.
  NegativeExponent,
  // An input that the program reads is not among the inputs given.
  MissingInput,
  // A leaf of a given input is not a field element (outside [0, p)).
  InputOutOfRange,
  // A literal reference names no literal, or the literal's text does not fit its type.
  BadLiteral,
  // An operand, output or return identifier names no operation.
  MissingOperation,
  // A call, map or reduce names no function, or a function argument is not bound.
  MissingFunction,
  MissingArgument,
  // An operand's value or an operation's declared type does not fit the operation.
  TypeMismatch,
  // An array accessor past the end, or zipped arrays of different sizes.
  IndexOutOfRange,
  // An operation that depends on itself.
  Cycle,
  // Calls nested deeper than the limit, or more operations evaluated than the limit.
  LimitExceeded,
  // The modulus is not an odd number of at least 3.
  BadPrime,
  // An output's party is not bound to any party id.
  UnboundOutputParty,
};

// "division by zero", "missing input", ...
std::string_view error_kind_text(InterpreterErrorKind kind) noexcept;

struct InterpreterError {
  InterpreterErrorKind kind;
  // What was found, and where: "operation 7 (Division): division by zero".
  std::string detail;

  std::string display() const { return detail; }
  friend bool operator==(const InterpreterError&, const InterpreterError&) = default;
};

}  // namespace cluster::interpreter
