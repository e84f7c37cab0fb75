// Programs that have no value end with the error that says why, never with a wrong value, a
// crash or a hang.
#include <gtest/gtest.h>

#include <functional>

#include "program_builder.hpp"

namespace cluster::interpreter::testing {
namespace errors_test {

// Namespace scope lets the captureless lambdas in the case table below use these types.
const T SI = T::secret_integer();
const T SU = T::secret_unsigned_integer();

// `program` is a function, so a row's program is built only when the loop reaches that row.
// `inputs` is built with the table, because its values need the test's field.
struct ErrorCase {
  const char* name;
  std::function<mir::ProgramMIR()> program;
  Inputs inputs;
  InterpreterErrorKind expected;
};

// The inputs take ids 1 and 2 and the output reads id 3, so `op` must be built as operation 3 over
// operands 1 and 2. With another id, the output would name no operation and the row would fail for
// a different reason.
mir::ProgramMIR binary_on_inputs(Operation op, T operand, T right, T out) {
  ProgramBuilder b;
  b.in("a", operand).in("b", right);
  b.op(input(1, operand, "a")).op(input(2, right, "b")).op(std::move(op)).out("r", 3, out);
  return b.build();
}

TEST(InterpreterErrors, EachFaultHasItsError) {
  const Field f = field64();
  const std::vector<ErrorCase> cases = {
      {"signed division by zero",
       [] { return binary_on_inputs(two<mir::Division>(3, 1, 2, SI), SI, SI, SI); },
       {{"a", sint(f, -5)}, {"b", sint(f, 0)}},
       InterpreterErrorKind::DivisionByZero},
      {"unsigned modulo by zero",
       [] { return binary_on_inputs(two<mir::Modulo>(3, 1, 2, SU), SU, SU, SU); },
       {{"a", suint(f, 5)}, {"b", suint(f, 0)}},
       InterpreterErrorKind::DivisionByZero},
      {"negative exponent",
       [] { return binary_on_inputs(two<mir::Power>(3, 1, 2, SI), SI, T::integer(), SI); },
       {{"a", sint(f, 2)}, {"b", pint(f, -1)}},
       InterpreterErrorKind::NegativeExponent},
      {"missing input",
       [] { return binary_on_inputs(two<mir::Addition>(3, 1, 2, SI), SI, SI, SI); },
       {{"a", sint(f, 1)}},
       InterpreterErrorKind::MissingInput},
      {"input outside the field",
       [] { return binary_on_inputs(two<mir::Addition>(3, 1, 2, SI), SI, SI, SI); },
       {{"a", sint(f, 1)}, {"b", FieldValue::new_secret_integer(f.prime())}},
       InterpreterErrorKind::InputOutOfRange},
      {"input of another shape",
       [] { return binary_on_inputs(two<mir::Addition>(3, 1, 2, SI), SI, SI, SI); },
       {{"a", sint(f, 1)}, {"b", *FieldValue::new_array(SI, {sint(f, 1)})}},
       InterpreterErrorKind::TypeMismatch},
      {"unknown literal",
       [] {
         // No `lit` call precedes the reference, so the name has no entry in the program's
         // literals.
         ProgramBuilder b;
         b.op(literal(1, T::integer(), "nope")).out("r", 1, T::integer());
         return b.build();
       },
       {},
       InterpreterErrorKind::BadLiteral},
      {"literal that is not a number",
       [] {
         // The text begins with valid digits. Reading only that prefix would give 12, so the row
         // demands that the whole text be a number.
         ProgramBuilder b;
         b.lit("k", "12a", T::integer()).op(literal(1, T::integer(), "k")).out("r", 1, T::integer());
         return b.build();
       },
       {},
       InterpreterErrorKind::BadLiteral},
      {"negative unsigned literal",
       [] {
         // "-1" is a well-formed number but does not fit the declared unsigned type. It has to be
         // refused, not wrapped to p - 1.
         ProgramBuilder b;
         b.lit("k", "-1", T::unsigned_integer())
             .op(literal(1, T::unsigned_integer(), "k"))
             .out("r", 1, T::unsigned_integer());
         return b.build();
       },
       {},
       InterpreterErrorKind::BadLiteral},
      {"output of no operation",
       [] {
         // The program holds no operations at all, so id 42 cannot be found.
         ProgramBuilder b;
         b.out("r", 42, SI);
         return b.build();
       },
       {},
       InterpreterErrorKind::MissingOperation},
      {"operation that depends on itself",
       [] {
         // Operation 1 is 2 + 2 and operation 2 is 1 + 1, so each waits for the other and neither
         // can be computed first.
         ProgramBuilder b;
         b.op(two<mir::Addition>(1, 2, 2, SI)).op(two<mir::Addition>(2, 1, 1, SI)).out("r", 1, SI);
         return b.build();
       },
       {},
       InterpreterErrorKind::Cycle},
      {"call of no function",
       [] {
         // The call names function 77, while the program's function list is empty.
         ProgramBuilder b;
         b.op(mir::QuonFunctionCall{1, 77, SI, at(1), {}}).out("r", 1, SI);
         return b.build();
       },
       {},
       InterpreterErrorKind::MissingFunction},
      {"endless recursion",
       [] {
         ProgramBuilder b;
         // Instruction 2 of the body calls function 100 again with the same argument and is also
         // the return value, so no branch ends the recursion. The body has its own instruction
         // map, which is why ids 1 and 2 can appear again in the main program below.
         b.fn(100, "forever", {SI}, {arg(1, 100, SI, "a0"), mir::QuonFunctionCall{2, 100, SI, at(2), {1}}}, 2, SI);
         b.in("a", SI).op(input(1, SI, "a")).op(mir::QuonFunctionCall{2, 100, SI, at(2), {1}}).out("r", 2, SI);
         return b.build();
       },
       {{"a", sint(f, 1)}},
       InterpreterErrorKind::LimitExceeded},
      {"argument of another function",
       [] {
         // The argument reference sits among the program's own operations, where no call has
         // supplied arguments.
         ProgramBuilder b;
         b.op(arg(1, 100, SI, "a0")).out("r", 1, SI);
         return b.build();
       },
       {},
       InterpreterErrorKind::MissingArgument},
      {"array index past the end",
       [] {
         // The accessor's fields are its id 2, the index 2 and the source operation 1. Indices
         // start at 0, so an array of two elements ends at index 1 and this is the first index
         // outside it.
         ProgramBuilder b;
         b.in("x", array(SI, 2))
             .op(input(1, array(SI, 2), "x"))
             .op(mir::ArrayAccessor{2, 2, 1, SI, at(2)})
             .out("r", 2, SI);
         return b.build();
       },
       {{"x", *FieldValue::new_array(SI, {sint(f, 1), sint(f, 2)})}},
       InterpreterErrorKind::IndexOutOfRange},
      {"zip of different sizes",
       [] {
         // The declared result has size 2, matching only the left array. The sizes 2 and 1 must
         // give an error, not a zip cut to the shorter one.
         ProgramBuilder b;
         b.in("x", array(SI, 2)).in("y", array(SI, 1));
         b.op(input(1, array(SI, 2), "x")).op(input(2, array(SI, 1), "y"));
         b.op(two<mir::Zip>(3, 1, 2, array(tuple(SI, SI), 2))).out("r", 3, array(tuple(SI, SI), 2));
         return b.build();
       },
       {{"x", *FieldValue::new_array(SI, {sint(f, 1), sint(f, 2)})}, {"y", *FieldValue::new_array(SI, {sint(f, 1)})}},
       InterpreterErrorKind::IndexOutOfRange},
      {"arithmetic on an array",
       [] { return binary_on_inputs(two<mir::Addition>(3, 1, 2, SI), array(SI, 1), SI, SI); },
       {{"a", *FieldValue::new_array(SI, {sint(f, 1)})}, {"b", sint(f, 1)}},
       InterpreterErrorKind::TypeMismatch},
      {"random array of a huge declared size",
       [] {
         // Each of the 2^60 elements is an empty array, so the whole value has 0 leaves. A limit
         // that counted only leaves would let it through and the evaluator would try to build 2^60
         // elements.
         ProgramBuilder b;
         const T huge = array(array(SI, 0), std::uint64_t{1} << 60);
         b.op(mir::Random{1, huge, at(1)}).out("r", 1, huge);
         return b.build();
       },
       {},
       InterpreterErrorKind::LimitExceeded},
      {"not of an integer",
       [] {
         // The result is declared as a boolean but the operand is an integer; the declared result
         // type must not hide the operand's type.
         ProgramBuilder b;
         b.in("a", SI)
             .op(input(1, SI, "a"))
             .op(mir::Not{2, 1, T::secret_boolean(), at(2)})
             .out("r", 2, T::secret_boolean());
         return b.build();
       },
       {{"a", sint(f, 1)}},
       InterpreterErrorKind::TypeMismatch},
  };
  // The assertion on `has_value` ends the test at the first program that yields a value, since
  // there is then no error to read. A wrong kind is only recorded, so the remaining rows still
  // run.
  for (const ErrorCase& c : cases) {
    const auto result = evaluate(c.program(), c.inputs, f);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind, c.expected) << c.name << ": " << result.error().detail;
  }
}

TEST(InterpreterErrors, ErrorNamesTheOperationAndTheOutput) {
  const Field f = field64();
  const auto result = evaluate(binary_on_inputs(two<mir::Division>(3, 1, 2, SI), SI, SI, SI),
                               {{"a", sint(f, 1)}, {"b", sint(f, 0)}}, f);
  ASSERT_FALSE(result.has_value());
  // The whole text is compared, so it fixes the nesting as well: the output's name, then the
  // operation's id and kind, then the text of the error kind.
  EXPECT_EQ(result.error().detail, "output \"r\": operation 3 (Division): division by zero");
  EXPECT_EQ(error_kind_text(result.error().kind), "division by zero");
}

TEST(InterpreterErrors, BadPrimeIsRefused) {
  // 2 is refused although it is prime. The other values are zero, one, an even composite and a
  // negative number.
  for (int p : {0, 1, 2, 4, -7}) {
    const auto field = Field::of(BigInt(p));
    ASSERT_FALSE(field.has_value()) << p;
    EXPECT_EQ(field.error().kind, InterpreterErrorKind::BadPrime);
  }
  EXPECT_TRUE(Field::of(BigInt(7)).has_value());
}

// A long chain of operations is walked without recursion, and the step limit stops a program
// that asks for too much work.
TEST(InterpreterErrors, LongChainsAndStepLimit) {
  const Field f = field64();
  ProgramBuilder b;
  b.in("a", SI).op(input(0, SI, "a"));
  constexpr InstructionId n = 100'000;
  // Each operation adds the input to the one before it, so operation id holds (id + 1) * a:
  // operation 1 is 2a, operation 2 is 3a. The output names the last one, which forces the whole
  // chain to be walked back to the input.
  for (InstructionId id = 1; id <= n; ++id) b.op(two<mir::Addition>(id, id - 1, 0, SI));
  b.out("r", n, SI);
  const auto ok = evaluate(b.build(), {{"a", sint(f, -1)}}, f);
  ASSERT_TRUE(ok.has_value()) << ok.error().detail;
  // With a = -1 the last value is -100001, far inside the signed range of the 64-bit field, so
  // nothing wraps.
  EXPECT_EQ(leaves(ok->front().value, f).at(0), -(n + 1));

  // The same program needs 100,000 additions, well over the 1000 steps allowed here. It makes no
  // function calls, so the call depth of 64 plays no part.
  const auto limited = evaluate(b.build(), {{"a", sint(f, -1)}}, f,
                                Options{.random_seed = 0, .limits = {.max_call_depth = 64, .max_steps = 1000}});
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().kind, InterpreterErrorKind::LimitExceeded);
}

}  // namespace errors_test
}  // namespace cluster::interpreter::testing
