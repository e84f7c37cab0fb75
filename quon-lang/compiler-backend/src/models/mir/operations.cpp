/*
 * Gives Operation one interface over its record variants: each accessor visits the held record and
 * forwards to it, and debug wraps the record's own text in its kind's label. The debug_value
 * overloads turn single values into debug text, with strings quoted.
 */
#include "compiler_backend/models/mir/operations.hpp"

#include <fmt/format.h>

namespace compiler_backend::models::mir {

std::string_view tuple_index_name(TupleIndex index) { return index == TupleIndex::Left ? "Left" : "Right"; }

std::string debug_value(std::int64_t id) { return fmt::format("{}", id); }
std::string debug_value(std::uint64_t position) { return fmt::format("{}", position); }
std::string debug_value(TupleIndex index) { return std::string(tuple_index_name(index)); }
std::string debug_value(const std::string& text) { return debug_quote(text); }
std::string debug_value(const QuonType& type) { return type.debug(); }
std::string debug_value(const SourceRef& source_ref) { return source_ref.debug(); }
// An empty list gives "[]"; ids 4 and 9 give "[4, 9]".
std::string debug_value(const std::vector<std::int64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("{}", ids[i]);
  }
  out += "]";
  return out;
}

InstructionId Operation::id() const noexcept {
  return std::visit([](const auto& r) { return r.id; }, value_);
}

const QuonType& Operation::ty() const noexcept {
  // The explicit return type keeps the lambda from returning a copy, which would leave the caller
  // with a dangling reference.
  return std::visit([](const auto& r) -> const QuonType& { return r.output_type(); }, value_);
}

const SourceRef& Operation::source_ref() const noexcept {
  return std::visit([](const auto& r) -> const SourceRef& { return r.source_ref; }, value_);
}

std::string Operation::debug() const {
  return std::visit([](const auto& r) { return fmt::format("{}({})", operation_name(r.kind), r.debug()); }, value_);
}

}  // namespace compiler_backend::models::mir
