/*
 * Converts a program to and from bytes and answers lookups by identifier. Codec failures are
 * rewrapped as Error with the codec's text as the message. Operations are found by key, functions
 * by a scan in program order.
 */
#include "compiler_backend/models/mir/program.hpp"

#include <fmt/format.h>

#include <unordered_set>

#include "serde/serde.hpp"

namespace compiler_backend::models::mir {

std::expected<ProgramMIR, Error> ProgramMIR::try_decode(std::span<const std::uint8_t> bytes) {
  auto program = serde::fixed::decode<ProgramMIR>(bytes);
  if (!program) return std::unexpected(Error(program.error().display()));
  return std::move(*program);
}

std::expected<std::vector<std::uint8_t>, Error> ProgramMIR::encode() const {
  auto bytes = serde::fixed::encode(*this);
  if (!bytes) return std::unexpected(Error(bytes.error().display()));
  return std::move(*bytes);
}

// The reference points into instructions, so it holds only while the program and that entry do.
std::expected<std::reference_wrapper<const Operation>, Error> ProgramMIR::operation(InstructionId id) const {
  const auto it = instructions.find(id);
  if (it == instructions.end()) {
    return std::unexpected(Error(fmt::format("program doesn't contain any instruction with id {}", id)));
  }
  return std::cref(it->second);
}

// With repeated identifiers the first function wins.
const QuonFunction* ProgramMIR::function(InstructionId id) const {
  for (const QuonFunction& f : functions) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Returns the identifier whose second occurrence comes first: 4, 7, 7, 4 gives 7.
std::optional<InstructionId> ProgramMIR::repeated_function_id() const {
  std::unordered_set<InstructionId> seen;
  seen.reserve(functions.size());
  for (const QuonFunction& f : functions) {
    if (!seen.insert(f.id).second) return f.id;
  }
  return std::nullopt;
}

}  // namespace compiler_backend::models::mir
