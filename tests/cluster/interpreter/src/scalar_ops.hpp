// The scalar arithmetic of the evaluator: one binary or unary operation on field elements.
#pragma once

#include <expected>

#include "cluster/interpreter/error.hpp"
#include "cluster/interpreter/field.hpp"
#include "compiler_backend/models/mir/operations.hpp"

namespace cluster::interpreter::detail {

using compiler_backend::models::mir::OperationKind;

// One operand: its residue in [0, p) and how its kind reads it.
struct Scalar {
  const BigInt& residue;
  Reading reading;
};

// The residue of `left op right` for the two-operand kinds other than zip (see interpreter.hpp
// for their meaning). The reading of `left` decides signed or unsigned for comparisons, division,
// modulo and shifts; the shift amount and the exponent are read by their own kinds.
std::expected<BigInt, InterpreterError> binary(OperationKind kind, Scalar left, Scalar right, const Field& field);

// The residue of a negated boolean.
std::expected<BigInt, InterpreterError> negate(Scalar operand);

}  // namespace cluster::interpreter::detail
