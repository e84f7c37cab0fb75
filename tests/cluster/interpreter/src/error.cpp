/*
 * Maps each error kind to a fixed lower-case phrase through one switch with a case per enumerator.
 * The views point at string literals, so they stay valid for the whole run and nobody has to own
 * them.
 */
#include "cluster/interpreter/error.hpp"

namespace cluster::interpreter {

std::string_view error_kind_text(InterpreterErrorKind kind) noexcept {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (kind) {
    case InterpreterErrorKind::DivisionByZero:
      return "division by zero";
    case InterpreterErrorKind::NegativeExponent:
      return "negative exponent";
    case InterpreterErrorKind::MissingInput:
      return "missing input";
    case InterpreterErrorKind::InputOutOfRange:
      return "input out of range";
    case InterpreterErrorKind::BadLiteral:
      return "bad literal";
    case InterpreterErrorKind::MissingOperation:
      return "missing operation";
    case InterpreterErrorKind::MissingFunction:
      return "missing function";
    case InterpreterErrorKind::MissingArgument:
      return "missing argument";
    case InterpreterErrorKind::TypeMismatch:
      return "type mismatch";
    case InterpreterErrorKind::IndexOutOfRange:
      return "index out of range";
    case InterpreterErrorKind::Cycle:
      return "operation depends on itself";
    case InterpreterErrorKind::LimitExceeded:
      return "limit exceeded";
    case InterpreterErrorKind::BadPrime:
      return "bad prime";
    case InterpreterErrorKind::UnboundOutputParty:
      return "unbound output party";
  }
  // Reached only by a value that is none of the enumerators, such as an integer cast to the enum.
  return "?";
}

}  // namespace cluster::interpreter
