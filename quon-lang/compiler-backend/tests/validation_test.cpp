// Program validation: a table of programs and the exact issues (or errors) each one gives.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compiler_backend/validators/mir.hpp"
#include "program_fixtures.hpp"

namespace {

using namespace compiler_backend::testing;
using compiler_backend::validators::ValidationReport;
using compiler_backend::validators::mir::validate_program;

// (line of the position the issue is filed under, the issue's text line)
using Issues = std::vector<std::pair<std::uint32_t, std::string>>;

// One table row. A program that validates cleanly has an empty issue list. The lists are compared
// as vectors, so order and duplicates count: two outputs that raise the same issue at the same
// position need two equal entries.
struct Case {
  const char* what;
  ProgramMIR program;
  Issues issues;
};

// Flattens a report into (line, text) pairs that a table can compare. Issues and errors are
// separate outcomes: a program with issues still yields a report, while an error yields none.
Issues issues_of(const ProgramMIR& program) {
  auto report = validate_program(program);
  if (!report) {
    // ADD_FAILURE is used because gtest's ASSERT macros need a function returning void. The empty
    // list returned next would match a row expecting no issues, so this recorded failure is what
    // makes such a row fail.
    ADD_FAILURE() << "validation failed: " << report.error().display();
    return {};
  }
  // The line numbers and the validity flag have to be read before into_lines, which is called on
  // the moved report and takes its contents.
  std::vector<std::uint32_t> lines;
  for (const auto& issue : report->issues()) lines.push_back(issue.source_ref.lineno);
  const bool valid = report->is_valid();
  const auto texts = std::move(*report).into_lines();
  // Ties the two views of the report together for every program in the tables: it is valid exactly
  // when it gives no text.
  EXPECT_EQ(valid, texts.empty());
  Issues out;
  // Pairing by index relies on into_lines giving one text per issue, in the order of issues().
  for (std::size_t i = 0; i < texts.size(); ++i) out.emplace_back(lines[i], texts[i]);
  return out;
}

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch. All rows fail at this
// same source line, so the streamed name is what tells them apart.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(issues_of(c.program), c.issues) << c.what;
}

// The operation under test is instruction 10; its operands are 1 to 5.
constexpr InstructionId op = 10;

// ---- the driver's own stages

TEST(Validation, ProgramStages) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean();
  run({
      {"empty program", ProgramMIR{}, {}},
      {"inputs repeated under one party",
       ProgramBuilder{}
           .in("a", "P1", i, 1)
           .in("a", "P1", si, 2)
           .in("a", "P2", i, 3)
           .in("b", "P1", i, 4)
           .in("b", "P1", i, 5)
           .in("b", "P1", i, 6),
       {{1, "input a is repeated 2 times"}, {4, "input b is repeated 3 times"}}},
      {"outputs compared by primitive kind at the operation",
       ProgramBuilder{}
           .ops({input_ref(1, b), input_ref(2, tuple(i, i)), input_ref(3, si)})
           .out("y", 1, si)
           .out("z", 2, array(b, 2))
           .out("w", 3, i)
           .out("v", 1, si),
       {{1, "expected `SecretInteger`, found `Boolean`"}, {1, "expected `SecretInteger`, found `Boolean`"}}},
      {"references and random add nothing",
       ProgramBuilder{}.ops({input_ref(1, si), literal_ref(2, i), Random{3, si, at(3)}}),
       {}},
  });
}

// Covers the programs for which no report comes back: an instruction id that can't be resolved, or
// an operation the validator doesn't support. The error gathers context on the way out, first the
// operation or output, then the stage. In the first row the repeated input is only an issue, so
// validation goes on to the outputs and the missing instruction 9 decides the result.
TEST(Validation, RunErrorsNameTheStageAndWhatFailed) {
  const T i = T::integer();
  // The same position goes into the programs and into the operations whose debug text builds the
  // expected strings, so the two must stay equal. The rows with the text written out show it as
  // lineno 10.
  const SourceRef src = at(op);
  struct ErrorCase {
    const char* what;
    ProgramMIR program;
    // The last context added, which is the stage. It is also the first part of the display text,
    // where contexts and cause are joined by ": ".
    std::string outermost;
    std::string display;
  } cases[] = {
      {"output of a missing instruction, after an input issue",
       ProgramBuilder{}.in("a", "P", i, 1).in("a", "P", i, 2).out("z", 9, i), "outputs validation",
       "outputs validation: output z: program doesn't contain any instruction with id 9"},
      {"operand of a missing instruction", ProgramBuilder{}.op(two<Division>(op, 77, 1, i)).op(input_ref(1, i)),
       "operations validation",
       "operations validation: operation 10 (Division): program doesn't contain any instruction with id 77"},
      {"cast", ProgramBuilder{}.op(Cast{op, i, 1, i, src}), "operations validation",
       "operations validation: operation 10 (cast): operation " + Operation(Cast{op, i, 1, i, src}).debug() +
           " is not supported"},
      {"function argument reference", ProgramBuilder{}.op(QuonFunctionArgRef{op, 1, "a", i, src}),
       "operations validation",
       "operations validation: operation 10 (quon function argument reference): operation "
       "QuonFunctionArgRef(QuonFunctionArgRef { id: 10, function_id: 1, refers_to: \"a\", ty: Integer, source_ref: "
       "SourceRef { file: \"main.py\", lineno: 10, offset: 0, length: 1 } }) is not supported"},
      {"array accessor", ProgramBuilder{}.op(ArrayAccessor{op, 0, 1, i, src}), "operations validation",
       "operations validation: operation 10 (array accessor): operation " +
           Operation(ArrayAccessor{op, 0, 1, i, src}).debug() + " is not supported"},
      {"tuple accessor", ProgramBuilder{}.op(TupleAccessor{op, TupleIndex::Left, 1, i, src}), "operations validation",
       "operations validation: operation 10 (tuple accessor): operation " +
           Operation(TupleAccessor{op, TupleIndex::Left, 1, i, src}).debug() + " is not supported"},
      {"not, with no output depending on it", ProgramBuilder{}.op(Not{op, 1, T::boolean(), src}),
       "operations validation",
       "operations validation: operation 10 (not): operation Not(Not { id: 10, operand: 1, ty: Boolean, source_ref: "
       "SourceRef { file: \"main.py\", lineno: 10, offset: 0, length: 1 } }) is not supported"},
  };
  for (const auto& c : cases) {
    auto r = validate_program(c.program);
    // Has to be an ASSERT, since the lines below read the error, which exists only when validation
    // failed. A row that validates therefore ends the test, and later rows don't run.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().outermost(), c.outermost) << c.what;
    EXPECT_EQ(r.error().display(), c.display) << c.what;
  }
}

// ---- arithmetic, comparison and scalar operations

TEST(Validation, ArithmeticAndPower) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean(), sb = T::secret_boolean();
  // Ending shared by the Power issues. An issue's text line is made from its messages: the first,
  // then ": ", the second, and the note in parentheses.
  const std::string power_note = " (Allowed operands are: public values, literals and inputs)";
  run({
      {"secret operands, public output: kinds only",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(2, si), two<Addition>(op, 1, 2, i)}),
       {}},
      {"both operands of the wrong kind, left first",
       ProgramBuilder{}.ops({input_ref(1, b), input_ref(2, sb), two<Multiplication>(op, 1, 2, i)}),
       {{1, "expected `Integer`, found `Boolean`"}, {2, "expected `Integer`, found `SecretBoolean`"}}},
      {"compound types always match",
       ProgramBuilder{}.ops({input_ref(1, tuple(i, b)), input_ref(2, array(i, 2)), two<Modulo>(op, 1, 2, array(b, 9))}),
       {}},
      {"an array where a leaf is wanted",
       ProgramBuilder{}.ops({input_ref(1, array(i, 2)), input_ref(2, i), two<Subtraction>(op, 1, 2, i)}),
       {{1, "expected `Integer`, found `Array { inner_type: Integer, size: 2 }`"}}},
      {"power of an input and a literal",
       ProgramBuilder{}.ops({input_ref(1, si), literal_ref(2, i), two<Power>(op, 1, 2, si)}),
       {}},
      {"power of a computed secret",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(4, si), input_ref(5, si), two<Addition>(3, 4, 5, si),
                             two<Power>(op, 1, 3, si)}),
       {{op, "Power's right operand is forbidden: Addition operations cannot be used as Power operands" + power_note}}},
      {"power of two computed secrets",
       ProgramBuilder{}.ops(
           {input_ref(4, si), two<Subtraction>(1, 4, 4, si), two<Subtraction>(2, 4, 4, si), two<Power>(op, 1, 2, si)}),
       {{op, "Power's left operand is forbidden: Subtraction operations cannot be used as Power operands" + power_note},
        {op,
         "Power's right operand is forbidden: Subtraction operations cannot be used as Power operands" + power_note}}},
      {"power with operands of the wrong kind that are also forbidden",
       ProgramBuilder{}.ops({Random{1, sb, at(1)}, Random{2, sb, at(2)}, two<Power>(op, 1, 2, i)}),
       {{1, "expected `Integer`, found `SecretBoolean`"},
        {2, "expected `Integer`, found `SecretBoolean`"},
        {op, "Power's left operand is forbidden: random operations cannot be used as Power operands" + power_note},
        {op, "Power's right operand is forbidden: random operations cannot be used as Power operands" + power_note}}},
  });
}

TEST(Validation, Shifts) {
  const T i = T::integer(), si = T::secret_integer(), u = T::unsigned_integer();
  // Builds the whole text line for a refused shift amount. For ("left-shift", "input") it starts
  // "left-shift's right operand is forbidden: input operations cannot be used as left-shift
  // operands", followed by the note.
  auto forbidden = [](const std::string& label, const std::string& operand) {
    return label + "'s right operand is forbidden: " + operand + " operations cannot be used as " + label +
           " operands (Allowed operands are: public unsigned integers)";
  };
  // Only the left operand is compared with the output's kind. The right one is judged by its type
  // alone and must be a public unsigned leaf: a literal is refused when its type is Integer, and
  // so is an array of public unsigned integers. The operation's name in the text says what was
  // refused, not why.
  run({
      {"public unsigned shift amount; left kind not compared with the right",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(2, u), two<RightShift>(op, 1, 2, i)}),
       {}},
      {"secret shift amount",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, T::secret_unsigned_integer()), two<LeftShift>(op, 1, 2, i)}),
       {{op, forbidden("left-shift", "input")}}},
      {"integer shift amount",
       ProgramBuilder{}.ops({input_ref(1, i), literal_ref(2, i), two<LeftShift>(op, 1, 2, i)}),
       {{op, forbidden("left-shift", "literal")}}},
      {"array of unsigned integers as shift amount",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, array(u, 2)), two<RightShift>(op, 1, 2, i)}),
       {{op, forbidden("right-shift", "input")}}},
      {"left operand of the wrong kind",
       ProgramBuilder{}.ops({input_ref(1, T::boolean()), input_ref(2, u), two<RightShift>(op, 1, 2, i)}),
       {{1, "expected `Integer`, found `Boolean`"}}},
  });

  // The forbidden-operand issue: at the shift, pointing at the operand, with a note.
  auto report = validate_program(ProgramBuilder{}.ops(
      {input_ref(1, i), input_ref(2, T::secret_unsigned_integer()), two<RightShift>(op, 1, 2, i)}));
  ASSERT_TRUE(report);
  // An ASSERT because the next line indexes the list, which would be out of range if it were
  // empty.
  ASSERT_EQ(report->issues().size(), 1u);
  const auto& issue = report->issues()[0];
  // The table above sees only the issue's own line and its joined text. The position of each
  // message is lost there, so it is checked here message by message.
  EXPECT_EQ(issue.source_ref, at(op));
  ASSERT_EQ(issue.messages.size(), 3u);
  EXPECT_EQ(issue.messages[0].text, "right-shift's right operand is forbidden");
  EXPECT_EQ(issue.messages[0].source_ref, at(op));
  EXPECT_EQ(issue.messages[1].text, "input operations cannot be used as right-shift operands");
  EXPECT_EQ(issue.messages[1].source_ref, at(2));
  // The note about allowed operands belongs to no place in the program, so it has no position.
  EXPECT_EQ(issue.messages[2].source_ref, std::nullopt);
}

TEST(Validation, Comparisons) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean(), sb = T::secret_boolean();
  run({
      {"public operands, public output",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, i), two<LessOrEqualThan>(op, 1, 2, b)}),
       {}},
      {"secret operand wants a secret boolean",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, si), two<LessThan>(op, 1, 2, b)}),
       {{op, "expected `SecretBoolean`, found `Boolean`"}}},
      {"secret operands, secret boolean",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(2, si), two<GreaterOrEqualThan>(op, 1, 2, sb)}),
       {}},
      {"public-output equality of a secret wants a public boolean",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, si), two<PublicOutputEquality>(op, 1, 2, sb)}),
       {{op, "expected `Boolean`, found `SecretBoolean`"}}},
      {"public-output equality of a secret, public boolean",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(2, i), two<PublicOutputEquality>(op, 1, 2, b)}),
       {}},
      {"operands of different kinds: issue at the right operand only",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, b), two<GreaterThan>(op, 1, 2, b)}),
       {{2, "expected `Integer`, found `Boolean`"}}},
      {"array of booleans is not a boolean",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, i), two<LessThan>(op, 1, 2, array(b, 1))}),
       {{op, "expected `Boolean`, found `Array { inner_type: Boolean, size: 1 }`"}}},
  });
}

TEST(Validation, EqualsAndTruncation) {
  const T i = T::integer(), si = T::secret_integer(), u = T::unsigned_integer(), b = T::boolean(),
          sb = T::secret_boolean();
  // One text for every refused operand pair: booleans, Integer beside unsigned integer, and a
  // non-zero secret. These rows show that the pair is judged before the output: in the first one
  // public operands have a secret output, yet only this issue appears.
  const std::string unsupported = "equals operation is not supported for the given types";
  // Once the operand pair is accepted, only the output's visibility is compared, so two public
  // unsigned operands may give an Integer. Probabilistic truncation looks at its output type
  // alone: ids 77 and 78 are not in the program, yet looking them up raises no error. An array of
  // secrets counts as secret.
  run({
      {"booleans",
       ProgramBuilder{}.ops({input_ref(1, b), input_ref(2, b), two<Equals>(op, 1, 2, sb)}),
       {{op, unsupported}}},
      {"integer beside unsigned integer",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, u), two<Equals>(op, 1, 2, b)}),
       {{op, unsupported}}},
      {"non-zero secret",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, T::secret_non_zero_integer()), two<Equals>(op, 1, 2, b)}),
       {{op, unsupported}}},
      {"secret operand, public output",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, si), two<Equals>(op, 1, 2, b)}),
       {{op, "private output equality output type is not secret with private inputs"}}},
      {"secret operand, secret output",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, si), two<Equals>(op, 1, 2, sb)}),
       {}},
      {"public unsigned operands, public non-boolean output",
       ProgramBuilder{}.ops({input_ref(1, u), input_ref(2, u), two<Equals>(op, 1, 2, i)}),
       {}},
      {"public operands, secret output",
       ProgramBuilder{}.ops({input_ref(1, u), input_ref(2, u), two<Equals>(op, 1, 2, sb)}),
       {{op, "private output equality output type is not public with both public inputs"}}},
      {"truncation to a secret, operands never fetched", ProgramBuilder{}.op(two<TruncPr>(op, 77, 78, si)), {}},
      {"truncation to an array of secrets", ProgramBuilder{}.op(two<TruncPr>(op, 77, 78, array(si, 2))), {}},
      {"truncation to a public integer",
       ProgramBuilder{}.op(two<TruncPr>(op, 77, 78, i)),
       {{op, "probabilistic truncation output type is not secret (use >> instead)"}}},
  });
}

// ---- collection, tuple, function and conditional operations

TEST(Validation, ReduceAndMap) {
  // Reduce works in steps, and some failures end it early. With three arguments and a Boolean
  // return, both the return kind and the count are reported, but operand 1, absent from that
  // program, is not looked up. The last id, 2, is in none of the reduce programs and is not
  // fetched either, not even in the row that passes.
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean();
  constexpr InstructionId f = 7;
  // Position the function fixture gives function 7, here 907. Arguments have positions of their
  // own: the second one's is 1001, where the mismatch between two argument types is filed.
  constexpr std::uint32_t at_f = 900 + f;
  // Map compares the function's return kind with the output's elements, and its packed argument
  // type with the operand's elements. Several arguments pack into tuples nested to the right: (i,
  // b, si) becomes Tuple(Integer, Tuple(Boolean, SecretInteger)). That tuple matches any compound
  // element, even an array of two Booleans, so only leaf elements are reported. Type mismatches
  // are filed at the function, a leaf operand at the operand itself, and faults in the map's own
  // shape at the map.
  run({
      {"reduce: function not found",
       ProgramBuilder{}.op(Reduce{op, f, 1, 2, i, at(op)}),
       {{op, "malformed operation: function not found"}}},
      {"reduce: three arguments and the wrong return kind",
       ProgramBuilder{}.fn(function(f, "f", {i, i, i}, b)).op(Reduce{op, f, 1, 2, i, at(op)}),
       {{at_f, "expected `Integer`, found `Boolean`"},
        {op, "malformed operation: expected 2 arguments function, found 3 arguments"}}},
      {"reduce: arguments of different kinds stop before the operand is fetched",
       ProgramBuilder{}.fn(function(f, "f", {i, b}, i)).op(Reduce{op, f, 77, 2, i, at(op)}),
       {{1001, "expected `Integer`, found `Boolean`"}}},
      {"reduce over a leaf",
       ProgramBuilder{}.fn(function(f, "f", {i, i}, i)).ops({input_ref(1, i), Reduce{op, f, 1, 2, i, at(op)}}),
       {{1, "malformed operation: operation type is not a collection"}}},
      {"reduce: visibility is never compared",
       ProgramBuilder{}
           .fn(function(f, "f", {i, i}, i))
           .ops({input_ref(1, array(si, 4)), Reduce{op, f, 1, 2, si, at(op)}}),
       {}},
      {"reduce: element kind differs from the arguments'",
       ProgramBuilder{}
           .fn(function(f, "f", {i, i}, i))
           .ops({input_ref(1, array(b, 4)), Reduce{op, f, 1, 2, i, at(op)}}),
       {{at_f, "expected `Integer`, found `Boolean`"}}},
      {"map: function not found",
       ProgramBuilder{}.op(Map{op, f, 1, array(i, 2), at(op)}),
       {{op, "malformed operation: function not found"}}},
      {"map: output type is a leaf",
       ProgramBuilder{}.fn(function(f, "f", {i}, i)).op(Map{op, f, 1, i, at(op)}),
       {{op, "malformed operation: operation type is not a collection"}}},
      {"map: tuple output, wrong return kind",
       ProgramBuilder{}.fn(function(f, "f", {i}, b)).op(Map{op, f, 1, tuple(i, b), at(op)}),
       {{at_f, "expected `Integer`, found `Boolean`"}, {op, "operation is not an array"}}},
      {"map: function without arguments, operand never fetched",
       ProgramBuilder{}.fn(function(f, "f", {}, i)).op(Map{op, f, 77, array(i, 2), at(op)}),
       {{op, "malformed operation: function arguments not found"}}},
      {"map: two arguments over leaves",
       ProgramBuilder{}
           .fn(function(f, "f", {i, i}, i))
           .ops({input_ref(1, array(i, 3)), Map{op, f, 1, array(i, 3), at(op)}}),
       {{at_f, "expected `Tuple { left_type: Integer, right_type: Integer }`, found `Integer`"}}},
      {"map: three arguments pack to the right",
       ProgramBuilder{}
           .fn(function(f, "f", {i, b, si}, i))
           .ops({input_ref(1, array(i, 3)), Map{op, f, 1, array(i, 3), at(op)}}),
       {{at_f,
         "expected `Tuple { left_type: Integer, right_type: Tuple { left_type: Boolean, right_type: SecretInteger } "
         "}`, "
         "found `Integer`"}}},
      {"map: two arguments over arrays of tuples or arrays",
       ProgramBuilder{}
           .fn(function(f, "f", {i, i}, i))
           .ops({input_ref(1, array(array(b, 2), 3)), Map{op, f, 1, array(i, 3), at(op)}}),
       {}},
      {"map: one argument over elements of the wrong kind",
       ProgramBuilder{}
           .fn(function(f, "f", {i}, i))
           .ops({input_ref(1, array(b, 3)), Map{op, f, 1, array(i, 3), at(op)}}),
       {{at_f, "expected `Integer`, found `Boolean`"}}},
      {"map over a leaf",
       ProgramBuilder{}.fn(function(f, "f", {i}, i)).ops({input_ref(1, i), Map{op, f, 1, array(i, 3), at(op)}}),
       {{1, "malformed operation: operation type is not a collection"}}},
  });
}

TEST(Validation, UnzipAndZip) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean();
  // Output type for the rows whose operand can't be unzipped. The issue is filed at the unzip, and
  // its "found" part prints this output type rather than the operand's type.
  const T pairs = tuple(array(i, 2), array(b, 2));
  // Both operations derive the full output type from their operands and compare it, sizes
  // included. Unzip turns Array(Tuple(si, i), 3) into Tuple(Array(si, 3), Array(i, 3)), so a right
  // side of size 4 fails. Zip does the reverse for two arrays of equal size. The first problem
  // ends the check: with sizes 3 and 4 the wrong output type goes unreported, and with two leaves
  // only the left one is named.
  run({
      {"unzip of a leaf",
       ProgramBuilder{}.ops({input_ref(1, i), Unzip{op, 1, pairs, at(op)}}),
       {{op,
         "expected `Array`, found `Tuple { left_type: Array { inner_type: Integer, size: 2 }, right_type: Array { "
         "inner_type: Boolean, size: 2 } }`"}}},
      {"unzip of an array of leaves",
       ProgramBuilder{}.ops({input_ref(1, array(i, 2)), Unzip{op, 1, pairs, at(op)}}),
       {{op,
         "expected `Tuple`, found `Tuple { left_type: Array { inner_type: Integer, size: 2 }, right_type: Array { "
         "inner_type: Boolean, size: 2 } }`"}}},
      {"unzip of three pairs",
       ProgramBuilder{}.ops(
           {input_ref(1, array(tuple(si, i), 3)), Unzip{op, 1, tuple(array(si, 3), array(i, 3)), at(op)}}),
       {}},
      {"unzip to the wrong size",
       ProgramBuilder{}.ops(
           {input_ref(1, array(tuple(si, i), 3)), Unzip{op, 1, tuple(array(si, 3), array(i, 4)), at(op)}}),
       {{op,
         "expected `Tuple { left_type: Array { inner_type: SecretInteger, size: 3 }, right_type: Array { "
         "inner_type: Integer, size: 3 } }`, found `Tuple { left_type: Array { inner_type: SecretInteger, size: 3 "
         "}, right_type: Array { inner_type: Integer, size: 4 } }`"}}},
      {"zip of different sizes",
       ProgramBuilder{}.ops({input_ref(1, array(i, 3)), input_ref(2, array(i, 4)), two<Zip>(op, 1, 2, i)}),
       {{op, "both arrays should have the same size"}}},
      {"zip of a leaf: issue at that operand",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, b), two<Zip>(op, 1, 2, i)}),
       {{1, "expected `Array`, found `Integer`"}}},
      {"zip of a leaf on the right",
       ProgramBuilder{}.ops({input_ref(1, array(i, 2)), input_ref(2, b), two<Zip>(op, 1, 2, i)}),
       {{2, "expected `Array`, found `Boolean`"}}},
      {"zip to its pairs",
       ProgramBuilder{}.ops(
           {input_ref(1, array(i, 2)), input_ref(2, array(b, 2)), two<Zip>(op, 1, 2, array(tuple(i, b), 2))}),
       {}},
      {"zip to the wrong type",
       ProgramBuilder{}.ops({input_ref(1, array(i, 2)), input_ref(2, array(b, 2)), two<Zip>(op, 1, 2, i)}),
       {{op,
         "expected `Array { inner_type: Tuple { left_type: Integer, right_type: Boolean }, size: 2 }`, found "
         "`Integer`"}}},
  });
  // The left operand is a leaf, which the table above reports as an issue, but the missing right
  // operand turns the result into an error.
  auto r = validate_program(ProgramBuilder{}.ops({input_ref(1, i), two<Zip>(op, 1, 99, i)}));
  ASSERT_FALSE(r);
  // message() gives the bare cause, without the stage and operation that display() puts in front
  // of it.
  EXPECT_EQ(r.error().message(), "program doesn't contain any instruction with id 99");
}

TEST(Validation, FunctionCalls) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean();
  auto call = [](InstructionId fid, std::vector<InstructionId> args) {
    return QuonFunctionCall{op, fid, T::integer(), at(op), std::move(args)};
  };
  // An unknown function is an issue, unlike an unknown operand, which is an error. A wrong
  // argument count doesn't stop the check: arguments and parameters are paired until the shorter
  // list ends. With two parameters and ids {1, 1, 99}, id 99 is therefore not looked up; with one
  // argument, that one is still compared. Visibility is ignored, and when two functions share an
  // id the first one added is used.
  run({
      {"unknown function", ProgramBuilder{}.op(call(7, {})), {{op, "Invalid function ID: 7"}}},
      {"unknown negative function id", ProgramBuilder{}.op(call(-7, {})), {{op, "Invalid function ID: -7"}}},
      {"too many arguments: the extra one is never fetched",
       ProgramBuilder{}.fn(function(7, "f", {i, i}, i)).ops({input_ref(1, i), call(7, {1, 1, 99})}),
       {{op, "Invalid number of arguments in function call, expected: 2, actual: 3"}}},
      {"too few arguments, the one given is still tested",
       ProgramBuilder{}.fn(function(7, "f", {b, i}, i)).ops({input_ref(1, i), call(7, {1})}),
       {{op, "Invalid number of arguments in function call, expected: 2, actual: 1"},
        {op, "Incompatible argument for function f: input should be Boolean"}}},
      {"secret argument for a public parameter",
       ProgramBuilder{}.fn(function(7, "f", {i}, i)).ops({input_ref(1, si), call(7, {1})}),
       {}},
      {"literal for an array parameter",
       ProgramBuilder{}.fn(function(7, "f", {array(i, 3)}, i)).ops({literal_ref(1, i), call(7, {1})}),
       {{op, "Incompatible argument for function f: literal should be Array [Integer:3]"}}},
      {"the first of two functions with that id is used",
       ProgramBuilder{}.fn(function(7, "f", {i}, i)).fn(function(7, "g", {b}, i)).ops({input_ref(1, i), call(7, {1})}),
       {}},
  });
}

TEST(Validation, New) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean();
  auto make = [](T ty, std::vector<InstructionId> elements) {
    return New{op, std::move(ty), std::move(elements), at(op)};
  };
  // Array elements are compared in full with the first element, so visibility and size count, and
  // the index in the text starts at 0: "element 2" is the third one. The array's own type isn't
  // consulted, so two Integers pass for an array of ten Booleans. A tuple does use its own type,
  // but only by outer variant: SecretInteger against Integer fails, while an array of five
  // Booleans passes for an array of two Integers. Only its first two elements are read.
  run({
      {"array: one element differs",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, i), input_ref(3, si), make(array(i, 3), {1, 2, 3})}),
       {{op,
         "malformed array new operation: expected all elements to have type Integer, but element 2 has type "
         "SecretInteger"}}},
      {"array: arrays of different sizes",
       ProgramBuilder{}.ops(
           {input_ref(1, array(i, 2)), input_ref(2, array(i, 3)), make(array(array(i, 2), 2), {1, 2})}),
       {{op,
         "malformed array new operation: expected all elements to have type Array [Integer:2], but element 1 has "
         "type Array [Integer:3]"}}},
      {"array: own type not compared with the elements",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, i), make(array(b, 10), {1, 2})}),
       {}},
      {"array: no elements",
       ProgramBuilder{}.op(make(array(i, 0), {})),
       {{op, "malformed array new operation: expected at least one element"}}},
      {"tuple: one element",
       ProgramBuilder{}.ops({input_ref(1, i), make(tuple(i, i), {1})}),
       {{op, "malformed tuple new operation: expected two elements, got 1"}}},
      {"tuple: no elements",
       ProgramBuilder{}.op(make(tuple(i, i), {})),
       {{op, "malformed tuple new operation: expected two elements, got 0"}}},
      {"tuple: a third element is never fetched",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, b), make(tuple(i, b), {1, 2, 99})}),
       {}},
      {"tuple: variants differ",
       ProgramBuilder{}.ops({input_ref(1, si), input_ref(2, array(b, 5)), make(tuple(i, array(i, 2)), {1, 2})}),
       {{op,
         "malformed tuple new operation: expected tuple input types (Integer, Array), got (SecretInteger, Array)"}}},
      {"tuple: only variants are compared",
       ProgramBuilder{}.ops({input_ref(1, i), input_ref(2, array(b, 5)), make(tuple(i, array(i, 2)), {1, 2})}),
       {}},
      {"leaf type", ProgramBuilder{}.op(make(i, {99})), {{op, "malformed new operation: not a compound type"}}},
  });
}

TEST(Validation, IfElseAndReveal) {
  const T i = T::integer(), si = T::secret_integer(), b = T::boolean(), sb = T::secret_boolean();
  // The if-else steps run in order, and either of the first two can end the check: output
  // visibility against the branches, then the condition, then each branch's kind. So condition 99
  // is not looked up in the first row, and the share-boolean row doesn't mention its Boolean
  // branches under an Integer output. A secret condition alone doesn't require a secret output.
  // Reveal tests its input before its output: a public input with a secret output gives only the
  // input's issue.
  run({
      {"public output with a secret branch: condition never fetched",
       ProgramBuilder{}.ops({input_ref(2, i), input_ref(3, si), IfElse{op, 99, 2, 3, i, at(op)}}),
       {{op, "if-else: output type is not secret while at least one of its branches is"}}},
      {"share boolean condition",
       ProgramBuilder{}.ops(
           {input_ref(1, T::shamir_share_boolean()), input_ref(2, b), input_ref(3, b), IfElse{op, 1, 2, 3, i, at(op)}}),
       {{op, "if-else: condition type has to be a boolean"}}},
      {"branch of the wrong kind",
       ProgramBuilder{}.ops({input_ref(1, sb), input_ref(2, i), input_ref(3, b), IfElse{op, 1, 2, 3, i, at(op)}}),
       {{3, "expected `Integer`, found `Boolean`"}}},
      {"both branches of the wrong kind",
       ProgramBuilder{}.ops({input_ref(1, b), input_ref(2, b), input_ref(3, b), IfElse{op, 1, 2, 3, i, at(op)}}),
       {{2, "expected `Integer`, found `Boolean`"}, {3, "expected `Integer`, found `Boolean`"}}},
      {"secret output of a public and a secret branch",
       ProgramBuilder{}.ops({input_ref(1, sb), input_ref(2, i), input_ref(3, si), IfElse{op, 1, 2, 3, si, at(op)}}),
       {}},
      {"reveal of a public value",
       ProgramBuilder{}.ops({input_ref(1, i), Reveal{op, 1, si, at(op)}}),
       {{op, "reveal input type is public: Integer"}}},
      {"reveal of an array of secrets",
       ProgramBuilder{}.ops({input_ref(1, array(si, 2)), Reveal{op, 1, array(i, 2), at(op)}}),
       {}},
      {"reveal to a secret",
       ProgramBuilder{}.ops({input_ref(1, si), Reveal{op, 1, si, at(op)}}),
       {{op, "reveal output type is not public: SecretInteger"}}},
  });
}

TEST(Validation, IssuesComeInIdentifierOrderAcrossOperations) {
  const T i = T::integer(), b = T::boolean();
  EXPECT_EQ(
      issues_of(ProgramBuilder{}.ops(
          {input_ref(1, b), two<TruncPr>(30, 1, 1, i), two<Addition>(20, 1, 1, i), two<TruncPr>(-4, 1, 1, i)})),
      (Issues{{static_cast<std::uint32_t>(-4), "probabilistic truncation output type is not secret (use >> instead)"},
              {1, "expected `Integer`, found `Boolean`"},
              {1, "expected `Integer`, found `Boolean`"},
              {30, "probabilistic truncation output type is not secret (use >> instead)"}}));
}

// A check that fails keeps the issues it added before the failure in the report it was given.
TEST(Validation, ChecksKeepEarlierIssuesWhenALookupFails) {
  const ProgramMIR p = ProgramBuilder{}.ops({input_ref(1, T::boolean())});
  ValidationReport report;
  // Calls the check directly with a report the caller owns. Through validate_program a failed
  // lookup returns only the error, so the issues gathered before it couldn't be seen.
  auto r = compiler_backend::validators::mir::validate_arithmetic_operation(Division{op, 1, 99, T::integer(), at(op)},
                                                                            report, p);
  ASSERT_FALSE(r);
  // No stage or operation prefix here: those contexts are added by the driver, which this call
  // bypasses.
  EXPECT_EQ(r.error().display(), "program doesn't contain any instruction with id 99");
  // The left operand is fetched and compared before the right one is looked up, which is why its
  // issue is already present when id 99 fails.
  EXPECT_EQ(std::move(report).into_lines(), std::vector<std::string>{"expected `Integer`, found `Boolean`"});
}

// A function with many arguments applied by a map: the packed argument type is never built as a
// deeply nested value, so neither the check nor the text of its issue can run out of stack.
TEST(Validation, MapOverAFunctionWithVeryManyArguments) {
  constexpr std::size_t n = 100000;
  QuonFunction f = function(7, "f", {}, T::integer());
  // Fills the list in one call with n equal arguments. Their types agree with the function's
  // return and the map's output, so the operand's elements are the only mismatch.
  f.args.assign(n, QuonFunctionArg{"a", T::integer(), at(1)});
  ProgramMIR p = ProgramBuilder{}
                     .fn(std::move(f))
                     .ops({input_ref(1, array(T::integer(), 2)), Map{op, 7, 1, array(T::integer(), 2), at(op)}});
  auto report = validate_program(p);
  ASSERT_TRUE(report);
  std::string packed;
  // Builds the expected text with flat loops, not recursion. Packing n arguments takes n - 1
  // tuples, so the prefix and the closing brace are each written 99999 times. For n = 3 this gives
  // two openings, "Integer", then two closings. The last argument is the innermost right side and
  // has no tuple of its own.
  for (std::size_t k = 0; k + 1 < n; ++k) packed += "Tuple { left_type: Integer, right_type: ";
  packed += "Integer";
  for (std::size_t k = 0; k + 1 < n; ++k) packed += " }";
  // "found" is the element type of the operand array, a leaf, which can't match a tuple. It is the
  // only issue expected.
  EXPECT_EQ(std::move(*report).into_lines(), std::vector<std::string>{"expected `" + packed + "`, found `Integer`"});
}

}  // namespace
