// Small builders of programs and values for the evaluator's tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cluster/interpreter/interpreter.hpp"
#include "math/modular/modulos.hpp"

namespace cluster::interpreter::testing {

namespace mir = compiler_backend::models::mir;
using T = basic_types::QuonType;
using mir::InstructionId;
using mir::Operation;

inline mir::SourceRef at(std::int64_t line) { return {"main.py", static_cast<std::uint32_t>(line), 0, 1}; }

inline T array(T inner, std::uint64_t size) { return T::new_array(std::move(inner), size); }
inline T tuple(T left, T right) { return T::new_tuple(std::move(left), std::move(right)); }

// The type comes before the name here, but after it in the operation's own fields.
inline Operation input(InstructionId id, T ty, std::string name) {
  return mir::InputReference{id, std::move(name), std::move(ty), at(id)};
}
inline Operation literal(InstructionId id, T ty, std::string name) {
  return mir::LiteralReference{id, std::move(name), std::move(ty), at(id)};
}
inline Operation arg(InstructionId id, InstructionId function_id, T ty, std::string name) {
  return mir::QuonFunctionArgRef{id, function_id, std::move(name), std::move(ty), at(id)};
}
// R must be constructible from exactly these five values in this order. `left` and `right` are ids
// of other operations, and their order matters for the likes of Division and Subtraction.
template <class R>
Operation two(InstructionId id, InstructionId left, InstructionId right, T ty) {
  return R{id, left, right, std::move(ty), at(id)};
}

// Nothing is checked while building: missing ids, cycles and malformed literals are all stored as
// given, which the error tests depend on. Every step returns the builder, so calls can be chained.
class ProgramBuilder {
 public:
  ProgramBuilder& op(Operation o) {
    // The id is read before the operation is moved into the map. Adding a second operation with
    // the same id replaces the first.
    const InstructionId id = o.id();
    program_.instructions.insert_or_assign(id, std::move(o));
    return *this;
  }
  // This only declares the input. An operation made by `input` with the same name is still needed
  // to read its value.
  ProgramBuilder& in(std::string name, T type, std::string party = "Party1") {
    program_.inputs.push_back({std::move(type), std::move(party), std::move(name), "", at(0)});
    return *this;
  }
  ProgramBuilder& lit(std::string name, std::string value, T type) {
    program_.literals.push_back({std::move(name), std::move(value), std::move(type)});
    return *this;
  }
  // Outputs keep the order of these calls, and the tests pick results by that position.
  ProgramBuilder& out(std::string name, InstructionId id, T type, std::string party = "Party1") {
    program_.outputs.push_back({std::move(name), id, std::move(party), std::move(type), at(500)});
    return *this;
  }
  // A function `name` (id `id`) of the arguments a0, a1, ... whose body is `body`.
  ProgramBuilder& fn(InstructionId id, std::string name, std::vector<T> arg_types, std::vector<Operation> body,
                     InstructionId return_id, T return_type) {
    mir::QuonFunction f;
    f.id = id;
    f.function = std::move(name);
    for (std::size_t k = 0; k < arg_types.size(); ++k) {
      // The names are generated as a0, a1 and so on, so argument references in `body` must use
      // them.
      f.args.push_back({fmt::format("a{}", k), std::move(arg_types[k]), at(1000 + static_cast<std::int64_t>(k))});
    }
    for (auto& o : body) {
      const InstructionId oid = o.id();
      f.instructions.insert_or_assign(oid, std::move(o));
    }
    f.return_instruction_id = return_id;
    f.return_type = std::move(return_type);
    f.source_ref = at(900 + id);
    program_.functions.push_back(std::move(f));
    return *this;
  }
  // The reference lasts only as long as the builder. Lambdas that return `b.build()` are fine
  // because their deduced return type drops the reference and copies the program.
  const mir::ProgramMIR& build() const { return program_; }

 private:
  mir::ProgramMIR program_;
};

// The three fields the cluster runs over.
inline Field field64() { return Field::of<math::U64SafePrime>(); }
inline Field field128() { return Field::of<math::U128SafePrime>(); }
inline Field field256() { return Field::of<math::U256SafePrime>(); }

// The conversion's result is dereferenced without a check, so x must be a value `from_signed`
// accepts. A test that wants a residue outside the field calls `new_secret_integer` directly
// instead.
inline FieldValue sint(const Field& f, const BigInt& x) { return FieldValue::new_secret_integer(*f.from_signed(x)); }
inline FieldValue suint(const Field& f, const BigInt& x) {
  return FieldValue::new_secret_unsigned_integer(*f.from_unsigned(x));
}
inline FieldValue pint(const Field& f, const BigInt& x) { return FieldValue::new_integer(*f.from_signed(x)); }
inline FieldValue puint(const Field& f, const BigInt& x) {
  return FieldValue::new_unsigned_integer(*f.from_unsigned(x));
}
inline FieldValue sbool(bool b) { return FieldValue::new_secret_boolean(BigInt(b ? 1 : 0)); }

// The plain integers of an output's leaves.
inline std::vector<BigInt> leaves(const FieldValue& v, const Field& f) { return read_leaves(v, f); }

}  // namespace cluster::interpreter::testing
