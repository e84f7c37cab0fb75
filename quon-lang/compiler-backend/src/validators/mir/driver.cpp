// The validation driver: the three stages and the dispatch of operations to their checks.
#include <fmt/format.h>

#include <map>
#include <string_view>
#include <utility>

#include "compiler_backend/validators/mir.hpp"

namespace compiler_backend::validators::mir {

using models::mir::Input;
using models::mir::Operation;

namespace {

// Inherits the call operator of each lambda passed in, so std::visit picks the one whose parameter
// matches the held record. There is no generic fallback in the set below, so an alternative that
// matches no lambda stops the build instead of being skipped at run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Gives an error, not a report entry: validate_operations returns on the first error, so one such
// operation ends the whole validation. The text holds the debug form of the full operation.
CheckResult not_supported(const Operation& operation) {
  return std::unexpected(Error(fmt::format("operation {} is not supported", operation.debug())));
}

}  // namespace

// Findings travel on two paths. Problems in the program become issues in the report and checking
// goes on, while an error in the result ends the run at once and drops the issues gathered so far,
// because the report is local. A returned report can therefore still hold issues, and the caller
// has to ask it whether the program is valid.
std::expected<ValidationReport, Error> validate_program(const ProgramMIR& program) {
  ValidationReport report;
  if (auto r = validate_inputs(program, report); !r)
    return std::unexpected(std::move(r.error()).context("inputs validation"));
  if (auto r = validate_outputs(program, report); !r) {
    return std::unexpected(std::move(r.error()).context("outputs validation"));
  }
  // Runs last, so an output that names an unknown instruction ends the run before any operation is
  // checked.
  if (auto r = validate_operations(program, report); !r) {
    return std::unexpected(std::move(r.error()).context("operations validation"));
  }
  return report;
}

// Files one issue for a repeated input, not one for each copy. For (x, P1), (y, P1), (x, P1), (x,
// P2) the groups count 2, 1 and 1, and the single issue says that input x is repeated 2 times, at
// the position of the first x.
CheckResult validate_inputs(const ProgramMIR& program, ValidationReport& report) {
  // Groups of inputs that share name and party, in the order of their first member.
  struct Group {
    const Input* first;
    std::size_t count;
  };
  std::vector<Group> groups;
  // Maps name and party to a position in groups. The keys are views into the strings of
  // program.inputs, which stay unchanged for the whole call.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  for (const Input& input : program.inputs) {
    // groups.size() is the position a new group is about to take. For a known key try_emplace
    // leaves the stored position alone, so it->second still leads to the earlier group.
    auto [it, added] = index.try_emplace({input.name, input.party}, groups.size());
    if (added) {
      groups.push_back({&input, 1});
    } else {
      ++groups[it->second].count;
    }
  }
  for (const Group& g : groups) {
    if (g.count > 1)
      report.add_operation_issue(*g.first, fmt::format("input {} is repeated {} times", g.first->name, g.count));
  }
  return {};
}

// An unknown instruction id is an error and ends the stage, whereas findings of
// check_same_primitive go to the report and the next output is still looked at.
CheckResult validate_outputs(const ProgramMIR& program, ValidationReport& report) {
  for (const auto& output : program.outputs) {
    auto operation = program.operation(output.instruction_id);
    if (!operation) return std::unexpected(std::move(operation.error()).context(fmt::format("output {}", output.name)));
    check_same_primitive(output, operation->get(), report);
  }
  return {};
}

// Walks the program's own instructions in the order of their map; this loop does not enter
// function bodies.
CheckResult validate_operations(const ProgramMIR& program, ValidationReport& report) {
  for (const auto& [id, operation] : program.instructions) {
    if (auto r = validate_operation(operation, report, program); !r) {
      // Together with the context added by validate_program the text reads like "operations
      // validation: operation 7 (Addition): ...".
      return std::unexpected(std::move(r.error()).context(fmt::format("operation {} ({})", id, operation.name())));
    }
  }
  return {};
}

CheckResult validate_operation(const Operation& operation, ValidationReport& report, const ProgramMIR& program) {
  namespace m = models::mir;
  // std::visit needs the same return type from each lambda, hence the spelled-out CheckResult{}
  // for records with nothing to check.
  return std::visit(
      Overloaded{
          [&](const m::Reduce& r) { return validate_reduce(r, report, program); },
          [&](const m::Map& r) { return validate_map(r, report, program); },
          [&](const m::Unzip& r) { return validate_unzip(r, report, program); },
          [&](const m::Zip& r) { return validate_zip(r, report, program); },
          [&](const m::Addition& r) { return validate_arithmetic_operation(r, report, program); },
          [&](const m::Subtraction& r) { return validate_arithmetic_operation(r, report, program); },
          [&](const m::Multiplication& r) { return validate_arithmetic_operation(r, report, program); },
          [&](const m::LessThan& r) { return validate_comparison_operation(r, report, program); },
          [&](const m::LessOrEqualThan& r) { return validate_comparison_operation(r, report, program); },
          [&](const m::GreaterThan& r) { return validate_comparison_operation(r, report, program); },
          [&](const m::GreaterOrEqualThan& r) { return validate_comparison_operation(r, report, program); },
          [&](const m::PublicOutputEquality& r) { return validate_comparison_operation(r, report, program); },
          [&](const m::Equals& r) { return validate_equals(r, report, program); },
          [&](const m::Cast&) { return not_supported(operation); },
          [&](const m::InputReference&) { return CheckResult{}; },
          [&](const m::LiteralReference&) { return CheckResult{}; },
          [&](const m::QuonFunctionArgRef&) { return not_supported(operation); },
          [&](const m::Modulo& r) { return validate_arithmetic_operation(r, report, program); },
          [&](const m::Power& r) { return validate_power(r, report, program); },
          [&](const m::Division& r) { return validate_arithmetic_operation(r, report, program); },
          [&](const m::QuonFunctionCall& r) { return validate_function_call(r, report, program); },
          [&](const m::ArrayAccessor&) { return not_supported(operation); },
          [&](const m::TupleAccessor&) { return not_supported(operation); },
          [&](const m::New& r) { return validate_new(r, report, program); },
          [&](const m::Random&) { return CheckResult{}; },
          [&](const m::IfElse& r) { return validate_if_else(r, report, program); },
          [&](const m::Reveal& r) { return validate_reveal(r, report, program); },
          [&](const m::Not&) { return not_supported(operation); },
          [&](const m::LeftShift& r) { return validate_shift_operation(r, report, program); },
          [&](const m::RightShift& r) { return validate_shift_operation(r, report, program); },
          [&](const m::TruncPr& r) { return validate_trunc_pr(r, report, program); },
      },
      operation.variant());
}

}  // namespace compiler_backend::validators::mir
