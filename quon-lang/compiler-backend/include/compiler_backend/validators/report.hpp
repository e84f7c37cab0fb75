// The report of a program validation run: the issues it found, in the order they were found.
//
// An issue is one finding, filed under a source position, with one or more messages (the main
// text first; a message without a position is a note). Issues never stop validation; the faults
// that do are errors (see `validators/mir.hpp`). The report owns copies of every text and
// position it holds, so it outlives the program it speaks of.
//
// The builders (`add_*`) word and append exactly one issue each; they test nothing and never fail.
// A report belongs to one run and one thread; nothing is locked.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "compiler_backend/models/mir/operations.hpp"
#include "compiler_backend/models/mir/source_ref.hpp"

namespace compiler_backend::validators {

using basic_types::QuonType;
using models::mir::SourceRef;

struct IssueMessage {
  std::string text;
  // Absent for a note: a text that explains rather than points.
  std::optional<SourceRef> source_ref;

  const std::string& display() const { return text; }
  friend bool operator==(const IssueMessage&, const IssueMessage&) = default;
};

struct Issue {
  // At least one; the main text first.
  std::vector<IssueMessage> messages;
  SourceRef source_ref;

  friend bool operator==(const Issue&, const Issue&) = default;
};

// What an unexpected-type issue shows after "expected": a type (in its debug text) or a fixed
// name ("Array", "Tuple") shown as it stands.
class ExpectedType {
 public:
  static ExpectedType type(QuonType t) { return ExpectedType(std::move(t)); }
  static ExpectedType name(std::string_view n) { return ExpectedType(n); }
  std::string text() const;

 private:
  explicit ExpectedType(QuonType t) : value_(std::move(t)) {}
  explicit ExpectedType(std::string_view n) : value_(n) {}
  std::variant<QuonType, std::string_view> value_;
};

// Anything that has an output type and a source position: operation records, `Operation`, and
// the program's inputs, outputs, functions and function arguments.
template <class T>
concept TypedItem = requires(const T& item) {
  { item.output_type() } -> std::same_as<const QuonType&>;
  { item.position() } -> std::same_as<const SourceRef&>;
};

// A typed item that also has the label of an operation kind.
template <class T>
concept LabelledItem = TypedItem<T> && requires(const T& item) {
  { item.name() } -> std::convertible_to<std::string_view>;
};

class ValidationReport {
 public:
  // An empty report; it is valid.
  ValidationReport() = default;

  // True when the report holds no issue.
  bool is_valid() const noexcept { return issues_.empty(); }
  const std::vector<Issue>& issues() const noexcept { return issues_; }

  // One line per issue, in report order: each positioned message's text, separated by ": ", and
  // each note as " (note)". Positions are not shown.
  std::vector<std::string> into_lines() &&;

  // "expected `E`, found `F`" with both types in their debug text, at `at`.
  void add_type_mismatch(const QuonType& expected, const QuonType& found, const SourceRef& at);
  // The same issue for types that are at hand only as their debug texts.
  void add_type_mismatch_text(std::string_view expected, std::string_view found, const SourceRef& at);

  // "{op}'s {side} operand is forbidden" at the operation, "{operand} operations cannot be used
  // as {op} operands" at the operand, and a note that tells which operands the operation allows;
  // filed under the operation. `operation` is a `Power`, `LeftShift` or `RightShift`.
  template <LabelledItem Op, LabelledItem Operand>
  void add_forbidden_operand(const Op& operation, const Operand& operand, std::string_view side) {
    add_forbidden_operand_texts(operation.name(), operation.position(), kind_of(operation), operand.name(),
                                operand.position(), side);
  }

  // "expected `{expected}`, found `{the operation's own output type}`", at the operation.
  template <TypedItem Op>
  void add_unexpected_type(const ExpectedType& expected, const Op& operation) {
    add_type_mismatch_text(expected.text(), operation.output_type().debug(), operation.position());
  }

  // One message holding `text`, at the item.
  template <TypedItem Item>
  void add_operation_issue(const Item& item, std::string text) {
    add_single(std::move(text), item.position());
  }

 private:
  template <class Op>
  static models::mir::OperationKind kind_of(const Op& operation) {
    if constexpr (requires { operation.kind(); }) {
      return operation.kind();
    } else {
      return Op::kind;
    }
  }
  void add_single(std::string text, const SourceRef& at);
  void add_forbidden_operand_texts(std::string_view operation_label, const SourceRef& operation_at,
                                   models::mir::OperationKind operation_kind, std::string_view operand_label,
                                   const SourceRef& operand_at, std::string_view side);

  std::vector<Issue> issues_;
};

}  // namespace compiler_backend::validators
