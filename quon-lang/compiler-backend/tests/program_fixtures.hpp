// Small builders for programs in tests: every operation stands at line `id` of "main.py", so an
// issue's position tells which operation it was filed under.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "compiler_backend/models/mir/program.hpp"

namespace compiler_backend::testing {

using namespace compiler_backend::models::mir;
using T = basic_types::QuonType;

inline SourceRef at(std::int64_t line) { return SourceRef{"main.py", static_cast<std::uint32_t>(line), 0, 1}; }

inline T array(T inner, std::uint64_t size) { return T::new_array(std::move(inner), size); }
inline T tuple(T left, T right) { return T::new_tuple(std::move(left), std::move(right)); }

inline Operation input_ref(InstructionId id, T ty, std::string name = "x") {
  return InputReference{id, std::move(name), std::move(ty), at(id)};
}
inline Operation literal_ref(InstructionId id, T ty, std::string name = "c") {
  return LiteralReference{id, std::move(name), std::move(ty), at(id)};
}
template <class R>
Operation two(InstructionId id, InstructionId left, InstructionId right, T ty) {
  return R{id, left, right, std::move(ty), at(id)};
}

// A function whose arguments stand at lines 1000 + k and which itself stands at line 900 + id.
inline QuonFunction function(InstructionId id, std::string name, std::vector<T> arg_types, T return_type) {
  QuonFunction f;
  f.id = id;
  f.function = std::move(name);
  for (std::size_t k = 0; k < arg_types.size(); ++k) {
    // Appended: g++ 12 warns of an overlapping copy in `"a" + std::to_string(k)` (-Wrestrict, a false
    // positive).
    f.args.push_back(
        {std::string("a").append(std::to_string(k)), std::move(arg_types[k]), at(1000 + static_cast<std::int64_t>(k))});
  }
  f.return_type = std::move(return_type);
  f.source_ref = at(900 + id);
  return f;
}

class ProgramBuilder {
 public:
  ProgramBuilder& op(Operation o) {
    const InstructionId id = o.id();
    program_.instructions.insert_or_assign(id, std::move(o));
    return *this;
  }
  ProgramBuilder& ops(std::initializer_list<Operation> list) {
    for (const auto& o : list) op(o);
    return *this;
  }
  ProgramBuilder& fn(QuonFunction f) {
    program_.functions.push_back(std::move(f));
    return *this;
  }
  ProgramBuilder& in(std::string name, std::string party, T type, std::int64_t line) {
    program_.inputs.push_back({std::move(type), std::move(party), std::move(name), "", at(line)});
    return *this;
  }
  ProgramBuilder& out(std::string name, InstructionId id, T type) {
    program_.outputs.push_back({std::move(name), id, "Party1", std::move(type), at(500)});
    return *this;
  }
  ProgramMIR build() const { return program_; }
  operator ProgramMIR() const { return program_; }

 private:
  ProgramMIR program_;
};

}  // namespace compiler_backend::testing
