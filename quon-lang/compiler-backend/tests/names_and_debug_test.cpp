// Labels of the operation kinds and the one-line debug forms of operations.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "compiler_backend/models/mir/operations.hpp"
#include "program_fixtures.hpp"

namespace {

using namespace compiler_backend::testing;

// The table follows the numeric order of the kinds, so the row number doubles as the expected
// value of the kind. A new kind needs its row at the matching place, not just anywhere.
TEST(OperationNames, EveryKindHasItsLabel) {
  const std::pair<Operation, std::string_view> cases[] = {
      {Reduce{}, "reduce"},
      {Map{}, "map"},
      {Unzip{}, "unzip"},
      {Zip{}, "zip"},
      {Addition{}, "Addition"},
      {Subtraction{}, "Subtraction"},
      {Multiplication{}, "Multiplication"},
      {LessThan{}, "less-than"},
      {LessOrEqualThan{}, "less-or-equal-than"},
      {GreaterThan{}, "greater-than"},
      {GreaterOrEqualThan{}, "greater-or-equal-than"},
      {PublicOutputEquality{}, "public-output-equality"},
      {Equals{}, "equals"},
      {Cast{}, "cast"},
      {InputReference{}, "input"},
      {LiteralReference{}, "literal"},
      {QuonFunctionArgRef{}, "quon function argument reference"},
      {Modulo{}, "Modulo"},
      {Power{}, "Power"},
      {Division{}, "Division"},
      {QuonFunctionCall{}, "quon function call"},
      {ArrayAccessor{}, "array accessor"},
      {TupleAccessor{}, "tuple accessor"},
      {New{}, "new compound type"},
      {Random{}, "random"},
      {IfElse{}, "if-else"},
      {Reveal{}, "reveal"},
      {Not{}, "not"},
      {LeftShift{}, "left-shift"},
      {RightShift{}, "right-shift"},
      {TruncPr{}, "trunc-pr"},
  };
  // Gathers the labels to show that no two kinds share one. The views are compared by content, so
  // a repeated label would leave the set smaller than the table.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [op, label] = cases[i];
    // The stored form writes this same number as the variant index, so moving a kind would change
    // how existing bytes are read. LessThan, for instance, stands in row 7 and must have the value
    // 7.
    EXPECT_EQ(static_cast<std::size_t>(op.kind()), i);
    // Labels are compared exactly, including case: some are capitalised, like "Addition", others
    // are lower case with hyphens. They end up in report lines and error contexts.
    EXPECT_EQ(op.name(), label);
    seen.insert(op.name());
  }
  // Ties the table to the full number of kinds: a row left out or a label used twice both give
  // less than 31.
  EXPECT_EQ(seen.size(), 31u);
  // A record answers for its kind, whatever its fields.
  EXPECT_EQ(Power::name(), "Power");
  // The two records differ in ids, type and position, yet the label must be the same, since it
  // depends on the kind alone.
  EXPECT_EQ(Operation(Addition{1, 2, 3, T::integer(), at(1)}).name(),
            Operation(Addition{9, 8, 7, T::boolean(), at(2)}).name());
}

// The outer name in each form is that of the variant alternative and the inner one that of the
// record, which is why each name appears twice. Fields come in the record's own order, so a cast
// shows its target type before its operand, and a function call shows its position before its
// arguments.
TEST(OperationDebug, SingleLineRecordForms) {
  // Four different values, so two swapped position fields would show up in the text.
  const SourceRef src{"prog.py", 3, 40, 5};
  // The rows also carry the edge values: negative ids, the largest 64-bit index, which must print
  // as unsigned, an empty element list, and a name with quote, backslash, newline, tab and
  // carriage return.
  struct Case {
    Operation op;
    // Written as raw strings, so a backslash in the expected text is a real character of the
    // output. The \n in the argument reference row is two characters there, while the same
    // spelling in the ordinary string of its record is one newline.
    std::string text;
  } cases[] = {
      {Not{7, 6, T::secret_boolean(), src},
       R"(Not(Not { id: 7, operand: 6, ty: SecretBoolean, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Cast{-1, T::boolean(), 2, array(T::integer(), 3), src},
       R"(Cast(Cast { id: -1, to: Boolean, target: 2, ty: Array { inner_type: Integer, size: 3 }, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {ArrayAccessor{1, std::numeric_limits<std::uint64_t>::max(), -9, T::integer(), src},
       R"(ArrayAccessor(ArrayAccessor { id: 1, index: 18446744073709551615, source: -9, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {TupleAccessor{1, TupleIndex::Right, 2, T::integer(), src},
       R"(TupleAccessor(TupleAccessor { id: 1, index: Right, source: 2, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {QuonFunctionArgRef{1, 2, "a\"b\\c\nd\te\r", T::integer(), {"x\"y", 0, 0, 0}},
       R"(QuonFunctionArgRef(QuonFunctionArgRef { id: 1, function_id: 2, refers_to: "a\"b\\c\nd\te\r", ty: Integer, source_ref: SourceRef { file: "x\"y", lineno: 0, offset: 0, length: 0 } }))"},
      {QuonFunctionCall{4, 5, tuple(T::integer(), T::boolean()), src, {1, -2, 3}},
       R"(QuonFunctionCall(QuonFunctionCall { id: 4, function_id: 5, return_type: Tuple { left_type: Integer, right_type: Boolean }, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 }, args: [1, -2, 3] }))"},
      {New{4, array(T::integer(), 0), {}, src},
       R"(New(New { id: 4, ty: Array { inner_type: Integer, size: 0 }, elements: [], source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Map{1, 2, 3, T::integer(), src},
       R"(Map(Map { id: 1, function_id: 2, inner: 3, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {IfElse{1, 2, 3, 4, T::integer(), src},
       R"(IfElse(IfElse { id: 1, this: 2, arg_0: 3, arg_1: 4, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {GreaterOrEqualThan{1, 2, 3, T::boolean(), src},
       R"(GreaterOrEqualThan(GreaterOrEqualThan { id: 1, left: 2, right: 3, ty: Boolean, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Reduce{1, 2, 3, 4, T::integer(), src},
       R"(Reduce(Reduce { id: 1, function_id: 2, inner: 3, initial: 4, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Unzip{1, 2, T::integer(), src},
       R"(Unzip(Unzip { id: 1, inner: 2, ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {InputReference{1, "x", T::secret_integer(), src},
       R"(InputReference(InputReference { id: 1, refers_to: "x", ty: SecretInteger, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {LiteralReference{2, "seven", T::integer(), src},
       R"(LiteralReference(LiteralReference { id: 2, refers_to: "seven", ty: Integer, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Random{1, T::secret_boolean(), src},
       R"(Random(Random { id: 1, ty: SecretBoolean, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
      {Reveal{2, 1, T::boolean(), src},
       R"(Reveal(Reveal { id: 2, this: 1, ty: Boolean, source_ref: SourceRef { file: "prog.py", lineno: 3, offset: 40, length: 5 } }))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.op.debug(), c.text);
    // Matters for the row whose name holds a real newline: it has to come out escaped, or one
    // operation would spread over two lines.
    EXPECT_EQ(c.op.debug().find('\n'), std::string::npos);
  }
  // Other control characters are escaped too, so no form ever breaks a line.
  EXPECT_EQ(debug_quote(std::string("\x01\x7f", 2)), R"("\u{1}\u{7f}")");
}

}  // namespace
