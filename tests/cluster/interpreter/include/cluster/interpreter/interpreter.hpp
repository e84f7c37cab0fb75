// Evaluates a stored program on plaintext inputs, as the test cluster's nodes would compute it
// together, so that a client's compute results can be checked against it.
//
// Semantics (every value is a field element, see field.hpp):
// - `+`, `-`, `*`, `<<` (multiply by 2^k) and `**` wrap modulo p for signed and unsigned integers
//   alike. `**` takes a non-negative exponent; a negative one is `NegativeExponent`.
// - Signed operands are read in [-h, h], unsigned ones in [0, p): comparisons, `/`, `%` and `>>`
//   act on those integers. `/` rounds towards minus infinity and `%` takes the sign of the
//   divisor (a == (a / b) * b + a % b); a zero divisor is `DivisionByZero`. `>>` is the
//   arithmetic shift (floor of a / 2^k); probabilistic truncation is evaluated as the same exact
//   floor. Comparisons and equalities give booleans 0 or 1; `not` negates a boolean.
// - if-else takes `arg_0` when the condition is 1, `arg_1` otherwise; reveal and cast keep the
//   residue and take their output type.
// - Reduce calls its function with (accumulator, element), starting from `initial`; map calls it
//   with each element; zip, unzip, accessors and `New` build and take apart arrays and tuples.
// - Random draws uniformly from the field (booleans from {0, 1}, non-zero kinds never 0) with the
//   seed given, so runs repeat.
// Only what the outputs need is evaluated, each operation once per call frame.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "basic_types/bindings/program_bindings.hpp"
#include "basic_types/party.hpp"
#include "cluster/interpreter/error.hpp"
#include "cluster/interpreter/field.hpp"
#include "cluster/interpreter/values.hpp"
#include "compiler_backend/models/mir/program.hpp"

namespace cluster::interpreter {

using compiler_backend::models::mir::ProgramMIR;

// The program's inputs by name, each of the type its `Input` declares.
using Inputs = std::map<std::string, FieldValue>;

struct NamedOutput {
  std::string name;
  // The program's party name for the output (bound to party ids by the compute's bindings).
  std::string party;
  // Of the output's declared type.
  FieldValue value;
};
// In the order of the program's outputs.
using Outputs = std::vector<NamedOutput>;

struct Limits {
  // Nested function calls (a map or reduce counts as one call per element).
  std::uint32_t max_call_depth = 64;
  // Operations evaluated in all frames together.
  std::uint64_t max_steps = 10'000'000;
  // Values (leaves, arrays, tuples) that random operations build in all, so that a declared
  // array size cannot make one operation allocate without bound.
  std::uint64_t max_random_nodes = 1u << 16;
};

struct Options {
  std::uint64_t random_seed = 0;
  Limits limits;
};

std::expected<Outputs, InterpreterError> evaluate(const ProgramMIR& program, const Inputs& inputs, const Field& field,
                                                  const Options& options = {});

// The outputs each party receives under the compute's bindings: every party id bound to an
// output's party name gets that output, by output name. `UnboundOutputParty` when an output's
// party name has no binding.
std::expected<std::map<basic_types::PartyId, std::map<std::string, FieldValue>>, InterpreterError> outputs_by_party(
    const Outputs& outputs, const basic_types::ProgramBindings& bindings);

}  // namespace cluster::interpreter
