// Validation of a decoded program: is it well formed and well typed?
//
// `validate_program` runs three stages in order (inputs, outputs, operations) over one report.
// A fault of shape or type is an issue: it is added to the report and the run goes on. Two faults
// end the run instead, as an error: an identifier that names no operation of the program, and an
// operation kind that validation does not support. Such an error displays as the failing stage's
// fixed text ("inputs validation", "outputs validation", "operations validation"), then the
// output or operation that failed, then the cause, joined by ": "; its `outermost()` is the
// stage's text alone. A failed run returns no report.
//
// Every walk is in a fixed order (inputs and outputs in program order, operations by ascending
// identifier), so the same program always gives the same issues in the same order.
//
// Pure functions of the program: synchronous, on the caller's thread, nothing kept between calls.
#pragma once

#include <expected>

#include "compiler_backend/error.hpp"
#include "compiler_backend/models/mir/program.hpp"
#include "compiler_backend/validators/report.hpp"

namespace compiler_backend::validators::mir {

using models::mir::InstructionId;
using models::mir::OperationKind;
using models::mir::ProgramMIR;
using models::mir::TwoOperandOperation;

using CheckResult = std::expected<void, Error>;

std::expected<ValidationReport, Error> validate_program(const ProgramMIR& program);

// The stages. Each adds issues to `report` and fails only with an error that ends the run.
// Inputs: one issue per group of inputs that share name and party ("input x is repeated 2 times").
CheckResult validate_inputs(const ProgramMIR& program, ValidationReport& report);
// Outputs: each output's type against its operation's type, by primitive kind.
CheckResult validate_outputs(const ProgramMIR& program, ValidationReport& report);
// Operations: every operation of the program's `instructions`, by ascending identifier.
CheckResult validate_operations(const ProgramMIR& program, ValidationReport& report);
// Hands one operation to the check of its kind; `Cast`, `QuonFunctionArgRef`, `ArrayAccessor`,
// `TupleAccessor` and `Not` fail with "operation {debug form} is not supported".
CheckResult validate_operation(const models::mir::Operation& operation, ValidationReport& report,
                               const ProgramMIR& program);

// ---- Operand rules

// When the types of `first` and `second` differ in primitive kind, files
// "expected `first's type`, found `second's type`" under `second`'s position and returns true.
template <TypedItem A, TypedItem B>
bool check_same_primitive(const A& first, const B& second, ValidationReport& report) {
  if (first.output_type().has_same_primitive(second.output_type())) return false;
  report.add_type_mismatch(first.output_type(), second.output_type(), second.position());
  return true;
}

// Fetches the operand `operand` of `operation` and applies `check_same_primitive(operation,
// operand)`; fails only when the operand names no operation.
template <OperationKind K>
CheckResult check_operand_primitive(const TwoOperandOperation<K>& operation, InstructionId operand,
                                    ValidationReport& report, const ProgramMIR& program) {
  auto fetched = program.operation(operand);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  check_same_primitive(operation, fetched->get(), report);
  return {};
}

// `check_operand_primitive` for `left`, then `right`; the first failed lookup ends it.
template <OperationKind K>
CheckResult check_operands_primitive(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                     const ProgramMIR& program) {
  if (auto r = check_operand_primitive(operation, operation.left, report, program); !r) return r;
  return check_operand_primitive(operation, operation.right, report, program);
}

// ---- Checks of arithmetic, comparison and scalar operations

// True for the comparison whose output is public whatever its operands (`PublicOutputEquality`).
constexpr bool always_public_output(OperationKind kind) { return kind == OperationKind::PublicOutputEquality; }

// `Addition`, `Subtraction`, `Multiplication`, `Division`, `Modulo`.
template <OperationKind K>
CheckResult validate_arithmetic_operation(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                          const ProgramMIR& program) {
  return check_operands_primitive(operation, report, program);
}
CheckResult validate_power(const models::mir::Power& operation, ValidationReport& report, const ProgramMIR& program);
// `LeftShift`, `RightShift`.
template <OperationKind K>
CheckResult validate_shift_operation(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                     const ProgramMIR& program);
// `LessThan`, `LessOrEqualThan`, `GreaterThan`, `GreaterOrEqualThan`, `PublicOutputEquality`.
template <OperationKind K>
CheckResult validate_comparison_operation(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                          const ProgramMIR& program);
CheckResult validate_equals(const models::mir::Equals& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_trunc_pr(const models::mir::TruncPr& operation, ValidationReport& report,
                              const ProgramMIR& program);

// ---- Checks of collection, tuple, function and conditional operations

CheckResult validate_reduce(const models::mir::Reduce& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_map(const models::mir::Map& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_unzip(const models::mir::Unzip& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_zip(const models::mir::Zip& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_function_call(const models::mir::QuonFunctionCall& operation, ValidationReport& report,
                                   const ProgramMIR& program);
CheckResult validate_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_array_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_tuple_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_if_else(const models::mir::IfElse& operation, ValidationReport& report, const ProgramMIR& program);
CheckResult validate_reveal(const models::mir::Reveal& operation, ValidationReport& report, const ProgramMIR& program);

}  // namespace compiler_backend::validators::mir
