// Values as the evaluator sees them: a `QuonValue` whose every leaf holds one field element (its
// residue in [0, p), see field.hpp), a blob the residues of its elements.
#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/representations.hpp"
#include "cluster/interpreter/error.hpp"
#include "cluster/interpreter/field.hpp"
#include "math/modular/modular.hpp"

namespace cluster::interpreter {

using basic_types::QuonType;
using basic_types::QuonValueKind;

struct FieldElementTag {};
using FieldTypes = basic_types::HomogeneousPrimitiveTypes<BigInt, FieldElementTag>;
using FieldValue = basic_types::QuonValue<FieldTypes>;

// The scalar leaf of `kind` holding `residue`; `TypeMismatch` for a blob, an array or a tuple.
std::expected<FieldValue, InterpreterError> make_scalar(QuonValueKind kind, BigInt residue);

// `value` with the type `type`: leaves take the kinds of `type` (a secret integer becomes public,
// a signed one unsigned, the residue unchanged), arrays and tuples keep their shape. Fails with
// `TypeMismatch` when the shapes differ (a leaf against a compound, arrays of other sizes, a blob
// against a scalar).
std::expected<FieldValue, InterpreterError> retype(FieldValue value, const QuonType& type);

// The field form of a public value (`Integer` in [-h, h], `UnsignedInteger` in [0, p), booleans);
// `InputOutOfRange` outside those ranges.
std::expected<FieldValue, InterpreterError> from_public(const basic_types::PublicValue& value, const Field& field);

// Plain integers of a field value, for readers and tests: each scalar leaf read as its kind says
// (signed in [-h, h], unsigned, boolean 0/1), a blob by its residues.
std::vector<BigInt> read_leaves(const FieldValue& value, const Field& field);

// From and to the library's own bundles of modular numbers of a modulus M (recovered values,
// output shares): same tree, same kinds, each element converted.
template <class M, class Tag>
FieldValue from_modular(
    basic_types::QuonValue<basic_types::HomogeneousPrimitiveTypes<math::ModularNumber<M>, Tag>> value) {
  const QuonType type = value.to_type();
  std::vector<BigInt> residues;
  for (const auto& n : std::move(value).into_underlying_values()) residues.push_back(n.to_biguint());
  // The rebuild cannot fail: the values come from a tree of this very type.
  return *FieldValue::from_underlying_values(std::move(residues), type);
}

template <class M, class Tag>
std::expected<basic_types::QuonValue<basic_types::HomogeneousPrimitiveTypes<math::ModularNumber<M>, Tag>>,
              InterpreterError>
to_modular(FieldValue value) {
  using Out = basic_types::QuonValue<basic_types::HomogeneousPrimitiveTypes<math::ModularNumber<M>, Tag>>;
  const QuonType type = value.to_type();
  std::vector<math::ModularNumber<M>> numbers;
  for (const BigInt& r : std::move(value).into_underlying_values()) {
    auto n = math::ModularNumber<M>::try_from_biguint(r);
    if (!n)
      return std::unexpected(InterpreterError{InterpreterErrorKind::InputOutOfRange, "element outside the field"});
    numbers.push_back(*n);
  }
  auto rebuilt = Out::from_underlying_values(std::move(numbers), type);
  if (!rebuilt) return std::unexpected(InterpreterError{InterpreterErrorKind::TypeMismatch, "value cannot be rebuilt"});
  return std::move(*rebuilt);
}

}  // namespace cluster::interpreter
