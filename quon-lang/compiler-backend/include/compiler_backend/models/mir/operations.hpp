// The operations of a compiled program.
//
// An `Operation` is one of 31 kinds; each kind holds a record of the same name. Every record
// begins with its own `id` and carries a `source_ref`; its output type is `ty` (`return_type` for
// `QuonFunctionCall`). Operand fields name other operations of the same program by instruction
// identifier; the model sets no rule between fields (validation judges them).
//
// Each record declares its fields once, in stored order, in `each_field` (with the names its debug
// form prints); the stored form and the debug form both follow that list. The variant order of
// `Operation` is the stored variant index and must not change.
//
// Plain values: copies are deep, and they may be read from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "compiler_backend/models/mir/source_ref.hpp"
#include "compiler_backend/models/mir/stored_form.hpp"

namespace compiler_backend::models::mir {

using basic_types::QuonType;

// The kind of an operation; the number is its stored variant index.
enum class OperationKind : std::uint8_t {
  Reduce = 0,
  Map = 1,
  Unzip = 2,
  Zip = 3,
  Addition = 4,
  Subtraction = 5,
  Multiplication = 6,
  LessThan = 7,
  LessOrEqualThan = 8,
  GreaterThan = 9,
  GreaterOrEqualThan = 10,
  PublicOutputEquality = 11,
  Equals = 12,
  Cast = 13,
  InputReference = 14,
  LiteralReference = 15,
  QuonFunctionArgRef = 16,
  Modulo = 17,
  Power = 18,
  Division = 19,
  QuonFunctionCall = 20,
  ArrayAccessor = 21,
  TupleAccessor = 22,
  New = 23,
  Random = 24,
  IfElse = 25,
  Reveal = 26,
  Not = 27,
  LeftShift = 28,
  RightShift = 29,
  TruncPr = 30,
};

inline constexpr std::uint32_t operation_kind_count = 31;

namespace detail {
inline constexpr std::array<std::string_view, operation_kind_count> operation_labels = {
    "reduce",
    "map",
    "unzip",
    "zip",
    "Addition",
    "Subtraction",
    "Multiplication",
    "less-than",
    "less-or-equal-than",
    "greater-than",
    "greater-or-equal-than",
    "public-output-equality",
    "equals",
    "cast",
    "input",
    "literal",
    "quon function argument reference",
    "Modulo",
    "Power",
    "Division",
    "quon function call",
    "array accessor",
    "tuple accessor",
    "new compound type",
    "random",
    "if-else",
    "reveal",
    "not",
    "left-shift",
    "right-shift",
    "trunc-pr",
};
inline constexpr std::array<std::string_view, operation_kind_count> operation_names = {
    "Reduce",
    "Map",
    "Unzip",
    "Zip",
    "Addition",
    "Subtraction",
    "Multiplication",
    "LessThan",
    "LessOrEqualThan",
    "GreaterThan",
    "GreaterOrEqualThan",
    "PublicOutputEquality",
    "Equals",
    "Cast",
    "InputReference",
    "LiteralReference",
    "QuonFunctionArgRef",
    "Modulo",
    "Power",
    "Division",
    "QuonFunctionCall",
    "ArrayAccessor",
    "TupleAccessor",
    "New",
    "Random",
    "IfElse",
    "Reveal",
    "Not",
    "LeftShift",
    "RightShift",
    "TruncPr",
};
}  // namespace detail

// The label that messages use for an operation of this kind ("less-than", "input", "Power").
constexpr std::string_view operation_label(OperationKind kind) {
  return detail::operation_labels[static_cast<std::size_t>(kind)];
}
// The name of the kind's variant and record ("LessThan", "InputReference").
constexpr std::string_view operation_name(OperationKind kind) {
  return detail::operation_names[static_cast<std::size_t>(kind)];
}

// The side of a tuple that a `TupleAccessor` takes.
enum class TupleIndex : std::uint8_t { Left = 0, Right = 1 };
constexpr std::uint32_t serde_variant_count(TupleIndex) { return 2; }
// "Left" or "Right".
std::string_view tuple_index_name(TupleIndex index);

// Debug texts of the field kinds of the records.
std::string debug_value(std::int64_t id);
std::string debug_value(std::uint64_t position);
std::string debug_value(TupleIndex index);
std::string debug_value(const std::string& text);
std::string debug_value(const QuonType& type);
std::string debug_value(const SourceRef& source_ref);
std::string debug_value(const std::vector<std::int64_t>& ids);

// `Name { field: value, ... }` of a record that lists its fields in `each_field`.
template <class R>
std::string record_debug(std::string_view name, const R& record) {
  std::string out(name);
  out += " {";
  bool first = true;
  R::each_field(record, [&](std::string_view field, const auto& value) {
    out += first ? " " : ", ";
    first = false;
    out += field;
    out += ": ";
    out += debug_value(value);
  });
  out += " }";
  return out;
}

// What every operation record shares: its own `id`, its kind, and the members that follow from
// its `each_field` list (stored form, debug form) or from its `ty` and `source_ref`. A record
// derives from `OperationRecord<Record, Kind>` and declares only its other fields and the list.
// `id` is the base's only field, so a record is still an aggregate built from its fields in
// stored order, `Not{7, 6, ty, source_ref}` (a designated initializer cannot name `id`).
template <class Self, OperationKind K>
struct OperationRecord {
  InstructionId id = 0;

  static constexpr OperationKind kind = K;
  // The label of the record's kind.
  static constexpr std::string_view name() { return operation_label(kind); }
  template <class Ar>
  void fields(Ar& ar) {
    Self::each_field(self(), [&ar](std::string_view, auto& value) { stored_form::field(ar, value); });
  }
  std::string debug() const { return record_debug(operation_name(kind), self()); }
  const QuonType& output_type() const { return self().ty; }
  const SourceRef& position() const { return self().source_ref; }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  const Self& self() const { return static_cast<const Self&>(*this); }
};

struct Reduce : OperationRecord<Reduce, OperationKind::Reduce> {
  InstructionId function_id = 0;
  InstructionId inner = 0;
  InstructionId initial = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("function_id", self.function_id);
    f("inner", self.inner);
    f("initial", self.initial);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct Map : OperationRecord<Map, OperationKind::Map> {
  InstructionId function_id = 0;
  InstructionId inner = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("function_id", self.function_id);
    f("inner", self.inner);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct Unzip : OperationRecord<Unzip, OperationKind::Unzip> {
  InstructionId inner = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("inner", self.inner);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

// The shape shared by sixteen kinds: `left` combined with (or compared with) `right`.
template <OperationKind K>
struct TwoOperandOperation : OperationRecord<TwoOperandOperation<K>, K> {
  InstructionId left = 0;
  InstructionId right = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("left", self.left);
    f("right", self.right);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

using Zip = TwoOperandOperation<OperationKind::Zip>;
using Addition = TwoOperandOperation<OperationKind::Addition>;
using Subtraction = TwoOperandOperation<OperationKind::Subtraction>;
using Multiplication = TwoOperandOperation<OperationKind::Multiplication>;
using LessThan = TwoOperandOperation<OperationKind::LessThan>;
using LessOrEqualThan = TwoOperandOperation<OperationKind::LessOrEqualThan>;
using GreaterThan = TwoOperandOperation<OperationKind::GreaterThan>;
using GreaterOrEqualThan = TwoOperandOperation<OperationKind::GreaterOrEqualThan>;
using PublicOutputEquality = TwoOperandOperation<OperationKind::PublicOutputEquality>;
using Equals = TwoOperandOperation<OperationKind::Equals>;
using Modulo = TwoOperandOperation<OperationKind::Modulo>;
using Power = TwoOperandOperation<OperationKind::Power>;
using Division = TwoOperandOperation<OperationKind::Division>;
using LeftShift = TwoOperandOperation<OperationKind::LeftShift>;
using RightShift = TwoOperandOperation<OperationKind::RightShift>;
using TruncPr = TwoOperandOperation<OperationKind::TruncPr>;

struct Cast : OperationRecord<Cast, OperationKind::Cast> {
  QuonType to;
  InstructionId target = 0;
  // The output type, never `to`.
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("to", self.to);
    f("target", self.target);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

// The value of a program input (`InputReference`) or literal (`LiteralReference`), by name.
template <OperationKind K>
struct NamedReference : OperationRecord<NamedReference<K>, K> {
  std::string refers_to;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("refers_to", self.refers_to);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

using InputReference = NamedReference<OperationKind::InputReference>;
using LiteralReference = NamedReference<OperationKind::LiteralReference>;

struct QuonFunctionArgRef : OperationRecord<QuonFunctionArgRef, OperationKind::QuonFunctionArgRef> {
  InstructionId function_id = 0;
  std::string refers_to;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("function_id", self.function_id);
    f("refers_to", self.refers_to);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct QuonFunctionCall : OperationRecord<QuonFunctionCall, OperationKind::QuonFunctionCall> {
  InstructionId function_id = 0;
  QuonType return_type;
  SourceRef source_ref;
  std::vector<InstructionId> args;

  // The output type is `return_type`; this hides the shared one, which reads `ty`.
  const QuonType& output_type() const { return return_type; }
  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("function_id", self.function_id);
    f("return_type", self.return_type);
    f("source_ref", self.source_ref);
    f("args", self.args);
  }
};

struct ArrayAccessor : OperationRecord<ArrayAccessor, OperationKind::ArrayAccessor> {
  std::uint64_t index = 0;
  InstructionId source = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("index", self.index);
    f("source", self.source);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct TupleAccessor : OperationRecord<TupleAccessor, OperationKind::TupleAccessor> {
  TupleIndex index = TupleIndex::Left;
  InstructionId source = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("index", self.index);
    f("source", self.source);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct New : OperationRecord<New, OperationKind::New> {
  QuonType ty;
  std::vector<InstructionId> elements;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("ty", self.ty);
    f("elements", self.elements);
    f("source_ref", self.source_ref);
  }
};

struct Random : OperationRecord<Random, OperationKind::Random> {
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

// `this_` is the condition (printed as `this`); `arg_0` and `arg_1` are the two branches.
struct IfElse : OperationRecord<IfElse, OperationKind::IfElse> {
  InstructionId this_ = 0;
  InstructionId arg_0 = 0;
  InstructionId arg_1 = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("this", self.this_);
    f("arg_0", self.arg_0);
    f("arg_1", self.arg_1);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

// `this_` (printed as `this`) is the operation whose value is made public.
struct Reveal : OperationRecord<Reveal, OperationKind::Reveal> {
  InstructionId this_ = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("this", self.this_);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

struct Not : OperationRecord<Not, OperationKind::Not> {
  InstructionId operand = 0;
  QuonType ty;
  SourceRef source_ref;

  static void each_field(auto& self, auto&& f) {
    f("id", self.id);
    f("operand", self.operand);
    f("ty", self.ty);
    f("source_ref", self.source_ref);
  }
};

// One operation: a record of one of the 31 kinds, in stored variant order.
class Operation {
 public:
  using Variant =
      std::variant<Reduce, Map, Unzip, Zip, Addition, Subtraction, Multiplication, LessThan, LessOrEqualThan,
                   GreaterThan, GreaterOrEqualThan, PublicOutputEquality, Equals, Cast, InputReference,
                   LiteralReference, QuonFunctionArgRef, Modulo, Power, Division, QuonFunctionCall, ArrayAccessor,
                   TupleAccessor, New, Random, IfElse, Reveal, Not, LeftShift, RightShift, TruncPr>;

  // A default `Reduce`; decoding reads into it.
  Operation() = default;
  template <class R>
  requires(!std::is_same_v<std::remove_cvref_t<R>, Operation> && std::is_constructible_v<Variant, R>)
      Operation(R&& record)
      : value_(std::forward<R>(record)) {}

  OperationKind kind() const noexcept { return static_cast<OperationKind>(value_.index()); }
  // The operation's own identifier.
  InstructionId id() const noexcept;
  // The output type: the record's `ty`, or `return_type` of a `QuonFunctionCall`.
  const QuonType& ty() const noexcept;
  const SourceRef& source_ref() const noexcept;
  // The label of the operation's kind.
  std::string_view name() const noexcept { return operation_label(kind()); }
  // `Not(Not { id: 7, operand: 6, ty: SecretBoolean, source_ref: SourceRef { ... } })`, one line.
  std::string debug() const;

  // The same accessors under the names that the generic validation helpers use.
  const QuonType& output_type() const noexcept { return ty(); }
  const SourceRef& position() const noexcept { return source_ref(); }

  template <class R>
  const R* get_if() const noexcept {
    return std::get_if<R>(&value_);
  }
  const Variant& variant() const noexcept { return value_; }

  template <class W>
  void serde_write(W& w) const {
    w.write(value_);
  }
  template <class R>
  void serde_read(R& r) {
    r.read(value_);
  }

 private:
  Variant value_;
};

}  // namespace compiler_backend::models::mir
