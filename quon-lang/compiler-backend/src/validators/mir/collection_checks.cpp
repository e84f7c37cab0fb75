// Checks of reduce, map, unzip, zip, function-call, new, if-else and reveal operations.
#include <fmt/format.h>

#include "compiler_backend/models/mir/type_queries.hpp"
#include "compiler_backend/validators/mir.hpp"

namespace compiler_backend::validators::mir {

using basic_types::QuonType;
using models::mir::Operation;
using models::mir::QuonFunction;

namespace {

// The first direct inner type: an array's element type, a tuple's left type; none for a leaf.
const QuonType* first_inner_type(const QuonType& t) {
  // A tuple answers with its left half only, so reduce and map treat a tuple-typed operand as a
  // collection of its left type. The pointer is borrowed from t and must not outlive it.
  if (auto a = t.as_array()) return &a->inner_type;
  if (auto p = t.as_tuple()) return &p->left_type;
  return nullptr;
}

// The debug text of the tuple that packs a function's argument types, nested to the right:
// (t1, (t2, (..., tn))). Written without building the type, whose depth grows with the number of
// arguments that a program file declares.
std::string packed_arguments_debug(const QuonFunction& f) {
  // Three arguments a, b, c give "Tuple { left_type: a, right_type: Tuple { left_type: b,
  // right_type: c } }". At least one argument is needed, as n - 1 wraps around at zero;
  // validate_map rejects an empty list before it gets here.
  std::string out;
  const std::size_t n = f.args.size();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    out += "Tuple { left_type: ";
    out += f.args[k].type.debug();
    out += ", right_type: ";
  }
  out += f.args[n - 1].type.debug();
  for (std::size_t k = 0; k + 1 < n; ++k) out += " }";
  return out;
}

}  // namespace

// Checks the function first and the collection second: its return type against the operation, its
// two parameters against each other, then the element type against the first parameter. An unknown
// function is an issue, while an unknown operand ends the run with an error.
CheckResult validate_reduce(const models::mir::Reduce& operation, ValidationReport& report, const ProgramMIR& program) {
  const QuonFunction* f = program.function(operation.function_id);
  if (!f) {
    report.add_operation_issue(operation, "malformed operation: function not found");
    return {};
  }
  check_same_primitive(operation, *f, report);
  if (f->args.size() != 2) {
    report.add_operation_issue(
        operation,
        fmt::format("malformed operation: expected 2 arguments function, found {} arguments", f->args.size()));
    return {};
  }
  const auto& a0 = f->args[0];
  // When the parameters disagree there is no single type to hold the elements against, so the
  // operand is not even looked up.
  if (check_same_primitive(a0, f->args[1], report)) return {};
  auto inner = program.operation(operation.inner);
  if (!inner) return std::unexpected(std::move(inner.error()));
  const Operation& c = inner->get();
  const QuonType* e = first_inner_type(c.ty());
  if (!e) {
    report.add_operation_issue(c, "malformed operation: operation type is not a collection");
    return {};
  }
  if (!e->has_same_primitive(a0.type)) report.add_type_mismatch(a0.type, *e, f->source_ref);
  return {};
}

// Compares the function at both ends: its return type with the elements of the result, then its
// parameters with the elements of the operand. One call can file both mismatches, each under the
// function's position.
CheckResult validate_map(const models::mir::Map& operation, ValidationReport& report, const ProgramMIR& program) {
  const QuonFunction* f = program.function(operation.function_id);
  if (!f) {
    report.add_operation_issue(operation, "malformed operation: function not found");
    return {};
  }
  const QuonType* r = first_inner_type(operation.ty);
  if (!r) {
    report.add_operation_issue(operation, "malformed operation: operation type is not a collection");
    return {};
  }
  // This runs before the array test, so a map typed as a tuple can file two issues: its left type
  // against the return type, and then that it is not an array.
  if (!r->has_same_primitive(f->return_type)) report.add_type_mismatch(*r, f->return_type, f->source_ref);
  if (!operation.ty.is_array()) {
    report.add_operation_issue(operation, "operation is not an array");
    return {};
  }
  // Both branches at the end rely on this: one reads args[0], and the packed text in the other
  // needs a last argument.
  if (f->args.empty()) {
    report.add_operation_issue(operation, "malformed operation: function arguments not found");
    return {};
  }
  auto inner = program.operation(operation.inner);
  if (!inner) return std::unexpected(std::move(inner.error()));
  const Operation& c = inner->get();
  const QuonType* e = first_inner_type(c.ty());
  if (!e) {
    report.add_operation_issue(c, "malformed operation: operation type is not a collection");
    return {};
  }
  // With one argument the packed parameter type is that argument's type; with more it is a
  // tuple, which matches exactly the compound element types.
  if (f->args.size() == 1) {
    if (!f->args[0].type.has_same_primitive(*e)) report.add_type_mismatch(f->args[0].type, *e, f->source_ref);
  } else if (e->is_primitive()) {
    report.add_type_mismatch_text(packed_arguments_debug(*f), e->debug(), f->source_ref);
  }
  return {};
}

// Derives the one type the operation may have from its operand, then compares by full equality
// rather than by primitive kind.
CheckResult validate_unzip(const models::mir::Unzip& operation, ValidationReport& report, const ProgramMIR& program) {
  auto inner = program.operation(operation.inner);
  if (!inner) return std::unexpected(std::move(inner.error()));
  const auto array = inner->get().ty().as_array();
  if (!array) {
    report.add_unexpected_type(ExpectedType::name("Array"), operation);
    return {};
  }
  const auto pair = array->inner_type.as_tuple();
  if (!pair) {
    report.add_unexpected_type(ExpectedType::name("Tuple"), operation);
    return {};
  }
  // An array of 3 pairs (A, B) must unzip to a pair of arrays, A of size 3 and B of size 3.
  QuonType expected = QuonType::new_tuple(QuonType::new_array(pair->left_type, array->size),
                                          QuonType::new_array(pair->right_type, array->size));
  if (expected != operation.ty) report.add_unexpected_type(ExpectedType::type(std::move(expected)), operation);
  return {};
}

// Fetches both operands before testing either type, so an unknown right operand ends the run even
// when the left one is not an array. At most one issue is filed, since each earlier finding
// returns.
CheckResult validate_zip(const models::mir::Zip& operation, ValidationReport& report, const ProgramMIR& program) {
  auto left = program.operation(operation.left);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = program.operation(operation.right);
  if (!right) return std::unexpected(std::move(right.error()));
  const auto l = left->get().ty().as_array();
  if (!l) {
    report.add_unexpected_type(ExpectedType::name("Array"), left->get());
    return {};
  }
  const auto r = right->get().ty().as_array();
  if (!r) {
    report.add_unexpected_type(ExpectedType::name("Array"), right->get());
    return {};
  }
  // The expected type takes its size from the left array, which stands for both only after this
  // test.
  if (l->size != r->size) {
    report.add_operation_issue(operation, "both arrays should have the same size");
    return {};
  }
  QuonType expected = QuonType::new_array(QuonType::new_tuple(l->inner_type, r->inner_type), l->size);
  if (expected != operation.ty) report.add_unexpected_type(ExpectedType::type(std::move(expected)), operation);
  return {};
}

CheckResult validate_function_call(const models::mir::QuonFunctionCall& operation, ValidationReport& report,
                                   const ProgramMIR& program) {
  const QuonFunction* f = program.function(operation.function_id);
  if (!f) {
    report.add_operation_issue(operation, fmt::format("Invalid function ID: {}", operation.function_id));
    return {};
  }
  // No return here: with 3 parameters and 2 arguments the count is reported and the 2 shared
  // positions are still checked.
  if (f->args.size() != operation.args.size()) {
    report.add_operation_issue(
        operation, fmt::format("Invalid number of arguments in function call, expected: {}, actual: {}", f->args.size(),
                               operation.args.size()));
  }
  // The shorter list bounds the loop, so neither index runs past its end and surplus arguments are
  // not looked up.
  const std::size_t pairs = std::min(f->args.size(), operation.args.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto argument = program.operation(operation.args[i]);
    if (!argument) return std::unexpected(std::move(argument.error()));
    const QuonType& parameter = f->args[i].type;
    if (!argument->get().ty().has_same_primitive(parameter)) {
      report.add_operation_issue(operation, fmt::format("Incompatible argument for function {}: {} should be {}",
                                                        f->function, argument->get().name(), parameter.display()));
    }
  }
  return {};
}

CheckResult validate_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program) {
  if (operation.ty.is_array()) return validate_array_new(operation, report, program);
  if (operation.ty.is_tuple()) return validate_tuple_new(operation, report, program);
  report.add_operation_issue(operation, "malformed new operation: not a compound type");
  return {};
}

// Takes the first element as the reference and requires full type equality of the rest, so several
// deviating elements give one issue each.
CheckResult validate_array_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program) {
  if (operation.elements.empty()) {
    report.add_operation_issue(operation, "malformed array new operation: expected at least one element");
    return {};
  }
  auto first = program.operation(operation.elements.front());
  if (!first) return std::unexpected(std::move(first.error()));
  const QuonType& first_type = first->get().ty();
  // Positions in the message count from 0: types A, A, B report element 2. Index 0 is compared
  // with itself and cannot differ.
  for (std::size_t i = 0; i < operation.elements.size(); ++i) {
    auto element = program.operation(operation.elements[i]);
    if (!element) return std::unexpected(std::move(element.error()));
    const QuonType& t = element->get().ty();
    if (t != first_type) {
      report.add_operation_issue(
          operation,
          fmt::format(
              "malformed array new operation: expected all elements to have type {}, but element {} has type {}",
              first_type.display(), i, t.display()));
    }
  }
  return {};
}

CheckResult validate_tuple_new(const models::mir::New& operation, ValidationReport& report, const ProgramMIR& program) {
  if (operation.elements.size() < 2) {
    report.add_operation_issue(operation, fmt::format("malformed tuple new operation: expected two elements, got {}",
                                                      operation.elements.size()));
    return {};
  }
  auto a = program.operation(operation.elements[0]);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = program.operation(operation.elements[1]);
  if (!b) return std::unexpected(std::move(b.error()));
  const auto halves = operation.ty.as_tuple();
  if (!halves) return {};  // validate_new hands over tuples only
  // Only the outermost variant is compared, secrecy included: a SecretBoolean element does not fit
  // a Boolean half, while what an array holds plays no part.
  const auto ka = a->get().ty().discriminant();
  const auto kb = b->get().ty().discriminant();
  const auto kl = halves->left_type.discriminant();
  const auto kr = halves->right_type.discriminant();
  if (ka != kl || kb != kr) {
    report.add_operation_issue(
        operation, fmt::format("malformed tuple new operation: expected tuple input types ({}, {}), got ({}, {})",
                               basic_types::kind_name(kl), basic_types::kind_name(kr), basic_types::kind_name(ka),
                               basic_types::kind_name(kb)));
  }
  return {};
}

// Tests secrecy first, then the condition, then each branch against the operation's own type. The
// branches are not compared with each other directly.
CheckResult validate_if_else(const models::mir::IfElse& operation, ValidationReport& report,
                             const ProgramMIR& program) {
  auto b0 = program.operation(operation.arg_0);
  if (!b0) return std::unexpected(std::move(b0.error()));
  auto b1 = program.operation(operation.arg_1);
  if (!b1) return std::unexpected(std::move(b1.error()));
  // A public result taken from a secret branch would disclose it. Returning here also means the
  // condition is not looked up, so an unknown condition identifier does not end the run in this
  // case.
  if (operation.ty.is_public() && (b0->get().ty().contains_secret() || b1->get().ty().contains_secret())) {
    report.add_operation_issue(operation, "if-else: output type is not secret while at least one of its branches is");
    return {};
  }
  auto condition = program.operation(operation.this_);
  if (!condition) return std::unexpected(std::move(condition.error()));
  const QuonType& c = condition->get().ty();
  if (models::mir::is_boolean(c) || models::mir::is_secret_boolean(c)) {
    // Both calls run whatever the first one finds, so two wrong branches give two issues, each
    // under its branch's position.
    check_same_primitive(operation, b0->get(), report);
    check_same_primitive(operation, b1->get(), report);
  } else {
    report.add_operation_issue(operation, "if-else: condition type has to be a boolean");
  }
  return {};
}

CheckResult validate_reveal(const models::mir::Reveal& operation, ValidationReport& report, const ProgramMIR& program) {
  auto input = program.operation(operation.this_);
  if (!input) return std::unexpected(std::move(input.error()));
  const QuonType& t = input->get().ty();
  // The input is tested first and the output only if it passes, so a public input with a
  // non-public output gives one issue, about the input.
  if (t.is_public()) {
    report.add_operation_issue(operation, fmt::format("reveal input type is public: {}", t.debug()));
  } else if (!operation.ty.is_public()) {
    report.add_operation_issue(operation, fmt::format("reveal output type is not public: {}", operation.ty.debug()));
  }
  return {};
}

}  // namespace compiler_backend::validators::mir
