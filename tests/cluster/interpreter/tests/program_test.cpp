// Whole programs with hand-derived results: arithmetic with wrap-around at each width, branches,
// literals, collections and function calls, and the outputs' delivery to parties.
#include <gtest/gtest.h>

#include "basic_types/types/encoded_secret.hpp"
#include "program_builder.hpp"

namespace cluster::interpreter::testing {
namespace program_test {

const T SI = T::secret_integer();
const T SU = T::secret_unsigned_integer();
const T SB = T::secret_boolean();

// a + b * c over secret signed integers.
const mir::ProgramMIR& a_plus_b_times_c() {
  // The program is built on the first call and shared by all later ones. The lambda returns a
  // copy, so the static does not refer to the destroyed builder.
  static const mir::ProgramMIR program = [] {
    ProgramBuilder b;
    b.in("a", SI).in("b", SI).in("c", SI);
    b.op(input(1, SI, "a")).op(input(2, SI, "b")).op(input(3, SI, "c"));
    b.op(two<mir::Multiplication>(4, 2, 3, SI)).op(two<mir::Addition>(5, 1, 4, SI));
    b.out("r", 5, SI);
    return b.build();
  }();
  return program;
}

// A fatal assertion cannot be used in a function that returns a value. A failed evaluation is
// therefore recorded with EXPECT and the function falls back to 0, which keeps `leaves` from
// reading a result that is not there.
BigInt run_abc(const Field& f, BigInt a, BigInt b, BigInt c) {
  const auto out = evaluate(a_plus_b_times_c(), {{"a", sint(f, a)}, {"b", sint(f, b)}, {"c", sint(f, c)}}, f);
  EXPECT_TRUE(out.has_value()) << out.error().detail;
  return out ? leaves(out->front().value, f).at(0) : BigInt(0);
}

TEST(InterpreterPrograms, ArithmeticWrapsAtEachWidth) {
  struct Row {
    Field f;
    BigInt a, b, c, expected;
  };
  const Field f64 = field64(), f128 = field128(), f256 = field256();
  const BigInt h64 = f64.half(), h128 = f128.half(), h256 = f256.half();
  // Results are read as signed numbers from -h to h, where p = 2h + 1. In the row with -h64, -h -
  // 1 = -(h + 1), and adding p gives h. The row with h128, 2 and -1 stays in range and gives h - 2
  // without wrapping.
  const std::vector<Row> rows = {
      {f64, 2, 3, 4, 14},
      {f64, 5, -3, 4, -7},
      {f64, -5, -3, -4, 7},
      // h + 1 wraps to -h.
      {f64, h64, 1, 1, -h64},
      {f64, -h64, -1, 1, h64},
      // p = 2^64 - 1071644669, so 2^32 * 2^32 = 1071644669 modulo p; likewise at 128 and 256 bits.
      {f64, 0, BigInt(1) << 32, BigInt(1) << 32, 1071644669},
      {f128, 0, BigInt(1) << 64, BigInt(1) << 64, 2663383037},
      {f256, 0, BigInt(1) << 128, BigInt(1) << 128, 1732247549},
      {f128, h128, 2, -1, h128 - 2},
      {f128, 1, h128, 2, 0},  // 2h = p - 1 = -1; 1 + -1
      {f256, h256, 1, 1, -h256},
      // -1 - h = -(h + 1) wraps to h.
      {f256, -1, -1, h256, h256},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(run_abc(r.f, r.a, r.b, r.c), r.expected) << r.a << " + " << r.b << " * " << r.c;
  }
}

TEST(InterpreterPrograms, ComparisonAndIfElseGiveTheSmaller) {
  // min(a, b) = if a < b then a else b, and the comparison itself as a second output.
  ProgramBuilder b;
  b.in("a", SI).in("b", SI);
  b.op(input(1, SI, "a")).op(input(2, SI, "b")).op(two<mir::LessThan>(3, 1, 2, SB));
  // The fields after the id are the condition 3, the value when it holds 1, and the other value 2.
  b.op(mir::IfElse{4, 3, 1, 2, SI, at(4)});
  // The outputs are declared as min, then less, so index 0 below is the minimum and index 1 the
  // comparison, whatever their operation ids.
  b.out("min", 4, SI).out("less", 3, SB, "Party2");
  // The program as the cluster receives it: in its stored form.
  const auto bytes = b.build().encode();
  ASSERT_TRUE(bytes.has_value());
  const auto stored = mir::ProgramMIR::try_decode(*bytes);
  ASSERT_TRUE(stored.has_value());
  // The decoded program is evaluated over all three fields unchanged; the modulus comes only from
  // the field passed to `evaluate`.
  for (const Field& f : {field64(), field128(), field256()}) {
    const BigInt h = f.half();
    struct Row {
      BigInt a, b, min, less;
    };
    // The rows with -h and h catch a comparison made by the sign of a wrapped difference: -h - h =
    // -2h = 1 - p, which is 1 modulo p, and would wrongly say that -h is not less than h. For
    // equal operands the comparison is 0 and the else branch gives b.
    for (const Row& r :
         std::vector<Row>{{3, 5, 3, 1}, {5, 3, 3, 0}, {-1, 1, -1, 1}, {-h, h, -h, 1}, {h, -h, -h, 0}, {4, 4, 4, 0}}) {
      const auto out = evaluate(*stored, {{"a", sint(f, r.a)}, {"b", sint(f, r.b)}}, f);
      ASSERT_TRUE(out.has_value()) << out.error().detail;
      EXPECT_EQ(leaves((*out)[0].value, f).at(0), r.min);
      EXPECT_EQ(leaves((*out)[1].value, f).at(0), r.less);
      EXPECT_EQ((*out)[1].party, "Party2");
    }
  }
}

TEST(InterpreterPrograms, LiteralsNotRevealAndCast) {
  // r = reveal(a * 3 + k) with k = -10; n = not (a >= k); u = (unsigned) a.
  ProgramBuilder b;
  b.in("a", SI).lit("three", "3", T::integer()).lit("k", "-10", T::integer());
  b.op(input(1, SI, "a")).op(literal(2, T::integer(), "three")).op(literal(3, T::integer(), "k"));
  // With a = -4 this is -4 * 3 = -12, then -12 + (-10) = -22.
  b.op(two<mir::Multiplication>(4, 1, 2, SI)).op(two<mir::Addition>(5, 4, 3, SI));
  b.op(mir::Reveal{6, 5, T::integer(), at(6)});
  b.op(two<mir::GreaterOrEqualThan>(7, 1, 3, SB)).op(mir::Not{8, 7, SB, at(8)});
  // The cast reads operation 1, the input itself, and not the product or the sum.
  b.op(mir::Cast{9, SU, 1, SU, at(9)});
  b.out("r", 6, T::integer()).out("n", 8, SB).out("u", 9, SU);
  const Field f = field64();
  const auto out = evaluate(b.build(), {{"a", sint(f, -4)}}, f);
  ASSERT_TRUE(out.has_value()) << out.error().detail;
  // The kind is checked separately because the leaves are plain integers and would look the same
  // for a value that was still secret.
  EXPECT_EQ((*out)[0].value.discriminant(), QuonValueKind::Integer);
  EXPECT_EQ(leaves((*out)[0].value, f).at(0), -22);
  EXPECT_EQ(leaves((*out)[1].value, f).at(0), 0);  // -4 >= -10
  // -4 read as an unsigned integer is its residue p - 4.
  EXPECT_EQ(leaves((*out)[2].value, f).at(0), f.prime() - 4);
}

TEST(InterpreterPrograms, ArraysMapReduceZipUnzipAndCalls) {
  const Field f = field128();
  const T arr = array(SI, 3);
  const T pair = tuple(SI, SI);
  ProgramBuilder b;
  // double(x) = x * 2 (function 100); add(x, y) = x + y (function 101); twice(x) = add(double(x), x) (102).
  b.fn(100, "double", {SI},
       {arg(1, 100, SI, "a0"), literal(2, T::integer(), "two"), two<mir::Multiplication>(3, 1, 2, SI)}, 3, SI);
  b.fn(101, "add", {SI, SI}, {arg(1, 101, SI, "a0"), arg(2, 101, SI, "a1"), two<mir::Addition>(3, 1, 2, SI)}, 3, SI);
  // Instruction 2 is double(x) and instruction 3 is add(2x, x), so the result is 3x. Calls nest
  // here: the program calls 102, which calls 100 and 101.
  b.fn(102, "twice_plus", {SI},
       {arg(1, 102, SI, "a0"), mir::QuonFunctionCall{2, 100, SI, at(2), {1}},
        mir::QuonFunctionCall{3, 101, SI, at(3), {2, 1}}},
       3, SI);
  // The body of `double` already refers to "two". That works because the builder stores names
  // without looking them up, so literals may be added after the functions that use them.
  b.lit("two", "2", T::integer()).lit("zero", "0", T::integer());
  b.in("x", arr).in("y", arr);
  b.op(input(1, arr, "x")).op(input(2, arr, "y"));
  b.op(mir::Map{3, 100, 1, arr, at(3)});  // [2x_i]
  b.op(literal(4, T::integer(), "zero"));
  // The fold applies function 101 to the mapped array of operation 3, with the literal of
  // operation 4 as its starting value. That start is a public integer although `add` declares
  // secret arguments.
  b.op(mir::Reduce{5, 101, 3, 4, SI, at(5)});                          // sum 2x_i
  b.op(two<mir::Zip>(6, 1, 2, array(pair, 3)));                        // [(x_i, y_i)]
  b.op(mir::Unzip{7, 6, tuple(arr, arr), at(7)});                      // ([x], [y])
  b.op(mir::TupleAccessor{8, mir::TupleIndex::Right, 7, arr, at(8)});  // [y]
  // Index 2 is the last of the three elements, -9 with the inputs below.
  b.op(mir::ArrayAccessor{9, 2, 8, SI, at(9)});                        // y_2
  b.op(mir::QuonFunctionCall{10, 102, SI, at(10), {9}});               // 3 y_2
  // The tuple's parts are listed by operation id: 3 * y_2 on the left and the mapped array on the
  // right.
  b.op(mir::New{11, tuple(SI, arr), {10, 3}, at(11)});
  b.out("sum", 5, SI).out("pair", 11, tuple(SI, arr)).out("zipped", 6, array(pair, 3));
  const BigInt h = f.half();
  Inputs in;
  in["x"] = *FieldValue::new_array(SI, {sint(f, 1), sint(f, -5), sint(f, h)});
  in["y"] = *FieldValue::new_array(SI, {sint(f, 7), sint(f, 8), sint(f, -9)});
  const auto out = evaluate(b.build(), in, f);
  ASSERT_TRUE(out.has_value()) << out.error().detail;
  // 2 - 10 + 2h (= p - 1 = -1) = -9.
  EXPECT_EQ(leaves((*out)[0].value, f), (std::vector<BigInt>{-9}));
  // Leaves are flattened from left to right: 3 * -9 = -27 comes first, then the doubled x, which
  // is 2, -10 and 2h = p - 1 = -1.
  EXPECT_EQ(leaves((*out)[1].value, f), (std::vector<BigInt>{-27, 2, -10, -1}));
  EXPECT_EQ(leaves((*out)[2].value, f), (std::vector<BigInt>{1, 7, -5, 8, h, -9}));
  // The flat list of six leaves would be the same for other shapes, so the array of pairs is
  // checked through its type.
  EXPECT_TRUE((*out)[2].value.has_type(array(pair, 3)));
}

TEST(InterpreterPrograms, RandomRepeatsWithItsSeedAndStaysInTheField) {
  ProgramBuilder b;
  b.op(mir::Random{1, array(T::secret_non_zero_integer(), 64), at(1)});
  b.op(mir::Random{2, SB, at(2)});
  b.out("r", 1, array(T::secret_non_zero_integer(), 64)).out("b", 2, SB);
  const Field f = field64();
  // Each evaluation is given its seed afresh, so the second run must draw the same values as the
  // first.
  const auto first = evaluate(b.build(), {}, f, Options{.random_seed = 7, .limits = {}});
  const auto again = evaluate(b.build(), {}, f, Options{.random_seed = 7, .limits = {}});
  const auto other = evaluate(b.build(), {}, f, Options{.random_seed = 8, .limits = {}});
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(leaves((*first)[0].value, f), leaves((*again)[0].value, f));
  // All 64 draws would have to coincide for this to fail with different seeds, which chance alone
  // makes practically impossible.
  EXPECT_NE(leaves((*first)[0].value, f), leaves((*other)[0].value, f));
  for (const BigInt& x : leaves((*first)[0].value, f)) {
    // Zero is excluded by the element type, a non-zero integer. The bound below is the signed
    // range of the field.
    EXPECT_NE(x, 0);
    EXPECT_LE(abs(x), f.half());
  }
  const BigInt bit = leaves((*first)[1].value, f).at(0);
  EXPECT_TRUE(bit == 0 || bit == 1);
}

TEST(InterpreterPrograms, BlobPassesThroughAndOperationsAreEvaluatedOnce) {
  ProgramBuilder b;
  b.in("blob", T::secret_blob());
  b.op(input(1, T::secret_blob(), "blob"));
  // One random value feeds both outputs: it is drawn once.
  b.op(mir::Random{2, SI, at(2)}).op(two<mir::Subtraction>(3, 2, 2, SI));
  b.out("blob", 1, T::secret_blob()).out("zero", 3, SI).out("r", 2, SI);
  const Field f = field256();
  Inputs in;
  // Only the two values 5 and 6 appear among the leaves below; the 9 does not.
  in["blob"] = FieldValue::new_secret_blob(basic_types::BlobPrimitiveType<BigInt>::make({5, 6}, 9));
  const auto out = evaluate(b.build(), in, f);
  ASSERT_TRUE(out.has_value()) << out.error().detail;
  EXPECT_EQ(leaves((*out)[0].value, f), (std::vector<BigInt>{5, 6}));
  // Both operands of the subtraction are operation 2. Drawing it again for each use would almost
  // surely leave a non-zero difference.
  EXPECT_EQ(leaves((*out)[1].value, f), (std::vector<BigInt>{0}));
}

TEST(InterpreterPrograms, OutputsGoToEveryBoundParty) {
  ProgramBuilder b;
  b.in("a", SI).op(input(1, SI, "a")).op(two<mir::Addition>(2, 1, 1, SI));
  b.out("x", 1, SI, "P1").out("y", 2, SI, "P2");
  const Field f = field64();
  const auto out = evaluate(b.build(), {{"a", sint(f, -3)}}, f);
  ASSERT_TRUE(out.has_value());
  const basic_types::PartyId alice(std::vector<std::uint8_t>{1}), bob(std::vector<std::uint8_t>{2});
  basic_types::ProgramBindings bindings("p");
  // One party can take several output names and one name can go to several parties: alice receives
  // x and y, bob only y.
  bindings.add_output_party("P1", alice);
  bindings.add_output_party("P2", alice);
  bindings.add_output_party("P2", bob);
  const auto parties = outputs_by_party(*out, bindings);
  ASSERT_TRUE(parties.has_value());
  ASSERT_EQ(parties->size(), 2u);
  EXPECT_EQ(parties->at(alice).size(), 2u);
  ASSERT_EQ(parties->at(bob).size(), 1u);
  // y is a + a, so -3 + -3 = -6.
  EXPECT_EQ(leaves(parties->at(bob).at("y"), f).at(0), -6);

  // P2 has no party here. The whole call is refused, even though P1 could still be delivered.
  basic_types::ProgramBindings partial("p");
  partial.add_output_party("P1", alice);
  const auto refused = outputs_by_party(*out, partial);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, InterpreterErrorKind::UnboundOutputParty);
}

TEST(InterpreterValues, ConvertFromPublicValuesAndModularBundles) {
  const Field f = field64();
  using basic_types::PublicValue;
  const auto pub = from_public(
      PublicValue::new_tuple(PublicValue::new_integer(basic_types::QuonInt(-2)), PublicValue::new_boolean(true)), f);
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(leaves(*pub, f), (std::vector<BigInt>{-2, 1}));
  // h + 1 is one past the largest signed value. Arithmetic would wrap it to -h, but a value coming
  // from outside must be refused.
  const auto too_big = from_public(PublicValue::new_integer(basic_types::QuonInt(BigInt(f.half() + 1))), f);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind, InterpreterErrorKind::InputOutOfRange);

  using Recovered = basic_types::QuonValue<basic_types::RecoveredValueTypes<math::U64SafePrime>>;
  const auto minus_one = *math::ModularNumber<math::U64SafePrime>::try_from_bigint(-1);
  const auto seven = *math::ModularNumber<math::U64SafePrime>::try_from_bigint(7);
  Recovered rec =
      *Recovered::new_array(SI, {Recovered::new_secret_integer(minus_one), Recovered::new_secret_integer(seven)});
  const FieldValue fv = from_modular(rec);
  EXPECT_EQ(leaves(fv, f), (std::vector<BigInt>{-1, 7}));
  // A FieldValue does not carry its modulus in its type, so the prime is named explicitly for the
  // way back.
  const auto back = to_modular<math::U64SafePrime, basic_types::RecoveredOutputTag>(fv);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->has_type(array(SI, 2)));
  // The residue p - 1 has to come back as -1, which shows that the sign survives both conversions.
  EXPECT_EQ(back->as_array()->values[0].get_if<QuonValueKind::SecretInteger>()->to_bigint(), -1);
}

}  // namespace program_test
}  // namespace cluster::interpreter::testing
