/*
 * Collects the findings of the checks as issues and turns them into text lines. Each add function
 * formats its text at once and appends one issue, so the order of calls is the order of the lines
 * and equal findings are not merged. Consuming the report joins the messages of each issue into
 * one line and leaves the report empty.
 */
#include "compiler_backend/validators/report.hpp"

#include <fmt/format.h>

namespace compiler_backend::validators {

namespace {

// Which operands an operation that refuses one does accept.
std::string allowed_operands_note(models::mir::OperationKind kind) {
  using models::mir::OperationKind;
  // Shifts have their own rule for operands; any other kind gets the general note, which fits the
  // rule of the power check.
  if (kind == OperationKind::LeftShift || kind == OperationKind::RightShift) {
    return "Allowed operands are: public unsigned integers";
  }
  return "Allowed operands are: public values, literals and inputs";
}

}  // namespace

std::string ExpectedType::text() const {
  if (const auto* t = std::get_if<QuonType>(&value_)) return t->debug();
  return std::string(std::get<std::string_view>(value_));
}

std::vector<std::string> ValidationReport::into_lines() && {
  std::vector<std::string> lines;
  lines.reserve(issues_.size());
  for (const Issue& issue : issues_) {
    std::string line;
    for (const IssueMessage& m : issue.messages) {
      // A message with a position is part of the chain and is joined by a colon; one without is a
      // note in parentheses. Messages A and B with note N give "A: B (N)".
      if (m.source_ref) {
        if (!line.empty()) line += ": ";
        line += m.text;
      } else {
        line += " (";
        line += m.text;
        line += ")";
      }
    }
    lines.push_back(std::move(line));
  }
  issues_.clear();
  return lines;
}

void ValidationReport::add_type_mismatch(const QuonType& expected, const QuonType& found, const SourceRef& at) {
  add_type_mismatch_text(expected.debug(), found.debug(), at);
}

void ValidationReport::add_type_mismatch_text(std::string_view expected, std::string_view found, const SourceRef& at) {
  add_single(fmt::format("expected `{}`, found `{}`", expected, found), at);
}

void ValidationReport::add_single(std::string text, const SourceRef& at) {
  issues_.push_back(Issue{{IssueMessage{std::move(text), at}}, at});
}

void ValidationReport::add_forbidden_operand_texts(std::string_view operation_label, const SourceRef& operation_at,
                                                   models::mir::OperationKind operation_kind,
                                                   std::string_view operand_label, const SourceRef& operand_at,
                                                   std::string_view side) {
  Issue issue;
  // The issue is filed under the operation; the operand's position survives only in the second
  // message.
  issue.source_ref = operation_at;
  issue.messages.push_back({fmt::format("{}'s {} operand is forbidden", operation_label, side), operation_at});
  issue.messages.push_back(
      {fmt::format("{} operations cannot be used as {} operands", operand_label, operation_label), operand_at});
  issue.messages.push_back({allowed_operands_note(operation_kind), std::nullopt});
  issues_.push_back(std::move(issue));
}

}  // namespace compiler_backend::validators
