// Checks of arithmetic, power, shift, comparison, equality and truncation operations.
#include <fmt/format.h>

#include "compiler_backend/models/mir/type_queries.hpp"
#include "compiler_backend/validators/mir.hpp"

namespace compiler_backend::validators::mir {

using basic_types::QuonType;
using basic_types::QuonValueKind;
using models::mir::Operation;

namespace {

// An operand whose value may feed a power although it is secret: a direct input or literal.
bool is_input_or_literal(const Operation& operand) {
  // Looks at the operand itself, not at what it was computed from: the sum of two secret inputs is
  // an Addition and gives false.
  return operand.kind() == OperationKind::InputReference || operand.kind() == OperationKind::LiteralReference;
}

// Accepts the plain and the secret kind only; any other kind, such as a boolean, gives false.
bool is_any_integer(const QuonType& t) {
  return t.discriminant() == QuonValueKind::Integer || t.discriminant() == QuonValueKind::SecretInteger;
}
// Kept apart from the signed test so that validate_equals can refuse a signed operand next to an
// unsigned one.
bool is_any_unsigned_integer(const QuonType& t) {
  return t.discriminant() == QuonValueKind::UnsignedInteger || t.discriminant() == QuonValueKind::SecretUnsignedInteger;
}

}  // namespace

// The primitive check comes first, and only its error stops the method; issues it files do not
// keep the secrecy rule below from running.
CheckResult validate_power(const models::mir::Power& operation, ValidationReport& report, const ProgramMIR& program) {
  if (auto r = check_operands_primitive(operation, report, program); !r) return r;
  auto left = program.operation(operation.left);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = program.operation(operation.right);
  if (!right) return std::unexpected(std::move(right.error()));
  // Both sides are tested, so one power can give two issues. With a secret input on the left and a
  // secret Random on the right, the left passes and the right is reported. The pointers refer to
  // operations held by the program.
  for (const auto& [operand, side] : {std::pair{&left->get(), "left"}, std::pair{&right->get(), "right"}}) {
    // A public operand passes whatever its kind; a secret one passes only as a direct input or
    // literal.
    if (!operand->ty().is_public() && !is_input_or_literal(*operand)) {
      report.add_forbidden_operand(operation, *operand, side);
    }
  }
  return {};
}

// The two operands follow different rules: the left one goes through the primitive check, the
// right one must be a public unsigned integer.
template <OperationKind K>
CheckResult validate_shift_operation(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                     const ProgramMIR& program) {
  if (auto r = check_operand_primitive(operation, operation.left, report, program); !r) return r;
  auto right = program.operation(operation.right);
  if (!right) return std::unexpected(std::move(right.error()));
  const QuonType& t = right->get().ty();
  // Both halves are needed: a public Integer fails the first, and a type that is not public fails
  // the second.
  if (!models::mir::is_unsigned_integer(t) || !t.is_public()) {
    report.add_forbidden_operand(operation, right->get(), "right");
  }
  return {};
}

// The output type follows from the operands. SecretInteger against Integer expects SecretBoolean,
// Integer against Integer expects Boolean, and a kind for which always_public_output holds expects
// Boolean even with secret operands.
template <OperationKind K>
CheckResult validate_comparison_operation(const TwoOperandOperation<K>& operation, ValidationReport& report,
                                          const ProgramMIR& program) {
  auto left = program.operation(operation.left);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = program.operation(operation.right);
  if (!right) return std::unexpected(std::move(right.error()));
  const Operation& l = left->get();
  const Operation& r = right->get();
  // Nothing is returned here, so an operation with mismatched operands still has its output type
  // checked and may collect issues from both.
  check_same_primitive(l, r, report);
  const bool secret_operands = l.ty().contains_secret() || r.ty().contains_secret();
  const QuonType expected =
      secret_operands && !always_public_output(K) ? QuonType::secret_boolean() : QuonType::boolean();
  if (operation.ty != expected) report.add_unexpected_type(ExpectedType::type(expected), operation);
  return {};
}

// Operands may differ in secrecy but not in signedness: Integer with SecretInteger is supported,
// Integer with UnsignedInteger is not.
CheckResult validate_equals(const models::mir::Equals& operation, ValidationReport& report, const ProgramMIR& program) {
  auto left = program.operation(operation.left);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = program.operation(operation.right);
  if (!right) return std::unexpected(std::move(right.error()));
  const QuonType& l = left->get().ty();
  const QuonType& r = right->get().ty();
  const bool supported =
      (is_any_integer(l) && is_any_integer(r)) || (is_any_unsigned_integer(l) && is_any_unsigned_integer(r));
  if (!supported) {
    // Unsupported types end the check here, so the secrecy of the output is not judged as well and
    // an equals operation gets at most one issue.
    report.add_operation_issue(operation, "equals operation is not supported for the given types");
    return {};
  }
  const bool secret_operands = l.contains_secret() || r.contains_secret();
  // Secrecy has to agree in both directions: one secret operand rules out a public output, and two
  // operands without secrets require a public one.
  if (secret_operands && operation.ty.is_public()) {
    report.add_operation_issue(operation, "private output equality output type is not secret with private inputs");
  } else if (!secret_operands && !operation.ty.is_public()) {
    report.add_operation_issue(operation, "private output equality output type is not public with both public inputs");
  }
  return {};
}

// Judged by the output type alone, so the program parameter stays unnamed and no lookup can fail.
CheckResult validate_trunc_pr(const models::mir::TruncPr& operation, ValidationReport& report, const ProgramMIR&) {
  if (!operation.ty.contains_secret()) {
    report.add_operation_issue(operation, "probabilistic truncation output type is not secret (use >> instead)");
  }
  return {};
}

// The template bodies live in this source file while driver.cpp calls them, so each record type
// needs its instantiation here or the link fails. A further shift or comparison kind sent to these
// templates needs its own line.
template CheckResult validate_shift_operation(const models::mir::LeftShift&, ValidationReport&, const ProgramMIR&);
template CheckResult validate_shift_operation(const models::mir::RightShift&, ValidationReport&, const ProgramMIR&);
template CheckResult validate_comparison_operation(const models::mir::LessThan&, ValidationReport&, const ProgramMIR&);
template CheckResult validate_comparison_operation(const models::mir::LessOrEqualThan&, ValidationReport&,
                                                   const ProgramMIR&);
template CheckResult validate_comparison_operation(const models::mir::GreaterThan&, ValidationReport&,
                                                   const ProgramMIR&);
template CheckResult validate_comparison_operation(const models::mir::GreaterOrEqualThan&, ValidationReport&,
                                                   const ProgramMIR&);
template CheckResult validate_comparison_operation(const models::mir::PublicOutputEquality&, ValidationReport&,
                                                   const ProgramMIR&);

}  // namespace compiler_backend::validators::mir
