// Matrices, point sequences and the Lagrange decoder over all seven field types, and the texts of
// the field errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "math/fields/field.hpp"
#include "math/matrix/matrix.hpp"
#include "math/polynomial/lagrange.hpp"
#include "math/polynomial/point_sequence.hpp"

namespace {

using namespace math;

// An empty fixture that serves to carry the type parameter: each typed test below is instantiated
// once for every entry of Fields.
template <class F>
class Interpolation : public ::testing::Test {};
using Fields = ::testing::Types<ModularNumber<U64SafePrime>, ModularNumber<U64SophiePrime>,
                                ModularNumber<U128SafePrime>, ModularNumber<U128SophiePrime>,
                                ModularNumber<U256SafePrime>, ModularNumber<U256SophiePrime>, GF256>;
TYPED_TEST_SUITE(Interpolation, Fields);

// Goes through the field's own integer type, which lets the same test body serve prime fields and
// GF(2^8). Values must stay below 256 to mean the same number in both.
template <class F>
F el(unsigned v) {
  return Field<F>::from_integer(typename Field<F>::Integer(v));
}
// Abscissas are kept as integers and ordinates as field elements. Nothing is sorted or checked for
// repeats here, so tests can build sequences that the decoders must refuse.
template <class F>
PointSequence<F> points(std::initializer_list<std::pair<unsigned, unsigned>> ps) {
  PointSequence<F> s;
  for (auto [x, y] : ps) s.push({typename Field<F>::Integer(x), el<F>(y)});
  return s;
}

TYPED_TEST(Interpolation, VandermondeMatrices) {
  using F = TypeParam;
  const std::vector<F> xs = {el<F>(1), el<F>(2), el<F>(3)};
  auto m2 = Matrix<F>::vandermonde(xs, 2);
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(m2->ncols(), 3);
  EXPECT_EQ(m2->nrows(), 2);
  // The powers of one abscissa lie next to each other: (1, 1), (1, 2), (1, 3) for x = 1, 2, 3.
  // Abscissas give the columns, and the row number is the exponent.
  EXPECT_EQ(m2->elements(), (std::vector<F>{el<F>(1), el<F>(1), el<F>(1), el<F>(2), el<F>(1), el<F>(3)}));
  const F nine = el<F>(3) * el<F>(3);  // 9, or 5 in GF(2^8)
  EXPECT_EQ(Matrix<F>::vandermonde(xs, 3)->elements(),
            (std::vector<F>{el<F>(1), el<F>(1), el<F>(1), el<F>(1), el<F>(2), el<F>(4), el<F>(1), el<F>(3), nine}));
  // More rows than abscissas is refused, and the error records the rows first, then the abscissas.
  EXPECT_EQ(Matrix<F>::vandermonde(xs, 4).error(), MatrixError::vandermonde(4, 3));
  // Zero rows are accepted and leave no elements, but the column count still follows the
  // abscissas.
  EXPECT_EQ(Matrix<F>::vandermonde(xs, 0)->ncols(), 3);
  EXPECT_TRUE(Matrix<F>::vandermonde(std::vector<F>{}, 0)->elements().empty());
  EXPECT_EQ(Matrix<F>::vandermonde(std::vector<F>{}, 1).error(), MatrixError::vandermonde(1, 0));
  EXPECT_TRUE(Matrix<F>::make(std::vector<F>(6), 2, 3).has_value());
  // Five entries cannot fill 2 × 3. The error holds the actual count and then the product, 6.
  EXPECT_EQ(Matrix<F>::make(std::vector<F>(5), 2, 3).error(), MatrixError::build(5, 6));
  // 0 × 7 asks for no entries, so empty data matches.
  EXPECT_TRUE(Matrix<F>::make({}, 0, 7).has_value());
}

TYPED_TEST(Interpolation, DecoderAndDirectInterpolationAgree) {
  using F = TypeParam;
  const bool binary = std::is_same_v<F, GF256>;
  auto decoder = LagrangeDecoder<F>::make({el<F>(1), el<F>(2), el<F>(3)});
  ASSERT_TRUE(decoder.has_value());
  const auto& c = decoder->coefficients();
  if (binary) {
    // In GF(2^8) subtraction is XOR. For x = 1 the coefficient is 2·3 / ((2^1)·(3^1)) = 6 / 6 = 1,
    // and the other two also come to 1.
    EXPECT_EQ(c, (std::vector<F>{el<F>(1), el<F>(1), el<F>(1)}));
  } else {
    // The weight of each point is the product of xj / (xj − xi) over the other points. For x = 1
    // that is (2/1)·(3/2) = 3, for x = 2 it is (1/−1)·(3/1) = −3, and for x = 3 it is
    // (1/−2)·(2/−1) = 1.
    EXPECT_EQ(c, (std::vector<F>{el<F>(3), -el<F>(3), el<F>(1)}));
  }
  const auto full = points<F>({{1, 5}, {2, 7}, {3, 9}});
  // With the prime weights, 3·5 − 3·7 + 9 = 3. With all weights 1, the binary result is the XOR of
  // the ordinates.
  const F expect = binary ? el<F>(5 ^ 7 ^ 9) : el<F>(3);
  EXPECT_EQ(*decoder->decode(full), expect);
  EXPECT_EQ(*full.interpolate_at_zero(), expect);
  EXPECT_EQ(*decoder->decode(points<F>({{3, 9}, {1, 5}, {2, 7}})), expect);  // order does not matter
  // Two points need other weights than three. In GF(2^8) the value is (2·5 XOR 7) / 3 = 13 / 3 =
  // 240; in a prime field, the line through 5 and 7 meets zero at 3.
  EXPECT_EQ(*points<F>({{1, 5}, {2, 7}}).interpolate_at_zero(), binary ? el<F>(240) : el<F>(3));
  EXPECT_EQ(*points<F>({{4, 11}}).interpolate_at_zero(), el<F>(11));
  // A constant must come back as itself, which holds because the weights sum to one: 3 − 3 + 1, or
  // 1 XOR 1 XOR 1.
  EXPECT_EQ(*decoder->decode(points<F>({{1, 42}, {2, 42}, {3, 42}})), el<F>(42));

  const auto mismatched = PolynomialError::mismatched_abscissas();
  EXPECT_EQ(decoder->decode(points<F>({{1, 5}, {2, 7}})).error(), mismatched);
  // The count is right here, but 4 is not an abscissa of the decoder. Its weights belong to 1, 2
  // and 3 and would give a wrong value for another set.
  EXPECT_EQ(decoder->decode(points<F>({{1, 5}, {2, 7}, {4, 9}})).error(), mismatched);
  EXPECT_EQ(decoder->decode(points<F>({{1, 5}, {1, 5}, {2, 7}})).error(), mismatched);  // a repeat is refused
  EXPECT_EQ(points<F>({}).interpolate_at_zero().error(), PolynomialError::empty_sequence());
  // Two points with the same x make a denominator zero, so the repeat surfaces as a division error
  // and not as duplicate_abscissas.
  EXPECT_EQ(points<F>({{1, 5}, {1, 6}}).interpolate_at_zero().error(), PolynomialError::div_by_zero());
  // Zero is refused as an abscissa, even though it is distinct from the other one.
  EXPECT_EQ(LagrangeDecoder<F>::make({el<F>(0), el<F>(1)}).error(), PolynomialError::div_by_zero());
  EXPECT_EQ(LagrangeDecoder<F>::make({el<F>(1), el<F>(1)}).error(), PolynomialError::div_by_zero());
  EXPECT_EQ(LagrangeDecoder<F>::make({}).error(), PolynomialError::div_by_zero());
}

TYPED_TEST(Interpolation, RandomPolynomialsComeBack) {
  using F = TypeParam;
  // The fixed seed makes every run use the same coefficients, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (unsigned n : {1u, 2u, 5u, 17u, 40u}) {
    std::vector<F> coeffs(n);
    // Staying below 250 keeps the coefficient within a byte, as GF(2^8) requires.
    for (auto& c : coeffs) c = el<F>(static_cast<unsigned>(rng() % 250));
    std::vector<F> xs;
    PointSequence<F> seq;
    // Abscissas start at 1 because make() refuses 0. With n at most 40 they also stay distinct in
    // the smallest field.
    for (unsigned x = 1; x <= n; ++x) {
      // y gathers the sum c₀ + c₁x + c₂x² + … while p holds the current power of x. At x = 0 all
      // terms but c₀ vanish, which is why both methods must return coeffs[0].
      F y = F::zero(), p = F::one();
      for (const F& c : coeffs) {
        y = y + c * p;
        p = p * el<F>(x);
      }
      xs.push_back(el<F>(x));
      seq.push({typename Field<F>::Integer(x), y});
    }
    auto decoder = LagrangeDecoder<F>::make(xs);
    ASSERT_TRUE(decoder.has_value());
    EXPECT_EQ(*decoder->decode(seq), coeffs[0]) << n;
    EXPECT_EQ(*seq.interpolate_at_zero(), coeffs[0]) << n;
  }
}

TEST(InterpolationPrime, AbscissaAtTheModulusIsReducedOnlyByDirectInterpolation) {
  using F = ModularNumber<U64SafePrime>;
  auto decoder = LagrangeDecoder<F>::make({F::from_u64(1), F::from_u64(2)});
  PointSequence<F> s;
  s.push({U64SafePrime::modulus, F::from_u64(5)});  // x = m reduces to 0
  s.push({U64(2), F::from_u64(7)});
  // The decoder knows 1 and 2. Neither m nor its residue 0 is among them, so the sequence is
  // refused.
  EXPECT_EQ(decoder->decode(s).error(), PolynomialError::mismatched_abscissas());
  EXPECT_EQ(*s.interpolate_at_zero(), F::from_u64(5));  // the line through (0, 5) and (2, 7) at 0
}

TEST(FieldErrors, TextsDebugFormsAndCauses) {
  struct Case {
    std::string display, debug;
    std::optional<std::string> cause;
  };
  // Reduces errors of unrelated classes to three texts, so that they can share one table. A class
  // needs display(), debug() and cause() to take part.
  auto of = [](const auto& e) { return Case{e.display(), e.debug(), e.cause()}; };
  const std::vector<std::pair<Case, Case>> cases = {
      {of(DivByZero{}), {"division by zero", "DivByZero", {}}},
      {of(TooManyParties{}), {"too many parties", "TooManyParties", {}}},
      {of(MatrixError::operation_error(DivByZero{})),
       {"operation error: division by zero", "OperationError(DivByZero)", "division by zero"}},
      {of(MatrixError::index_not_found()), {"index not found", "IndexNotFound", {}}},
      {of(MatrixError::arithmetic()), {"interger overflow/underflow", "Arithmetic", {}}},
      {of(MatrixError::build(5, 6)),
       {"error building matrix, given data has 5 entries which does not match nrows x ncols = 6", "Build(5, 6)", {}}},
      {of(MatrixError::vandermonde(4, 3)),
       {"error building vandermonde matrix, given nrows 4 larger than number of abscissas 3", "Vandermonde(4, 3)", {}}},
      {of(MatrixError::singular()), {"singular matrix can't be inverted", "Singular", {}}},
      {of(PolynomialError(DivByZero{})), {"division by zero", "DivByZero", {}}},
      {of(PolynomialError::polynomial(PolynomialOperationError::IntegerOverflow)),
       {"polynomial error: integer overflow", "Polynomial(IntegerOverflow)", "integer overflow"}},
      {of(PolynomialError::empty_sequence()), {"empty point sequence", "EmptySequence", {}}},
      {of(PolynomialError::coefficient_not_found()),
       {"lagrange polynomial coefficient not found", "CoefficientNotFound", {}}},
      {of(PolynomialError::duplicate_abscissas()),
       {"point sequence has duplicate abscissas", "DuplicateAbscissas", {}}},
      {of(PolynomialError::mismatched_abscissas()),
       {"point sequence has mismatched abscissas", "MismatchedAbscissas", {}}},
      {of(PolynomialError::matrix_error(MatrixError::arithmetic())),
       {"error constructing matrix", "MatrixError(Arithmetic)", "interger overflow/underflow"}},
      {of(LagrangeDecodeError::unrecoverable()), {"unrecoverable: too many errors to recover", "Unrecoverable", {}}},
      {of(LagrangeDecodeError::empty_sequence()), {"empty sequence", "EmptySequence", {}}},
      {of(LagrangeDecodeError::has_duplicates()), {"has duplicate abscissas", "HasDuplicates", {}}},
      {of(LagrangeDecodeError::integer_overflow()), {"integer overflow", "IntegerOverflow", {}}},
      {of(LagrangeDecodeError::failed_interpolation(PolynomialError::empty_sequence())),
       {"interpolation failed: empty point sequence", "FailedInterpolation(EmptySequence)", "empty point sequence"}},
      {of(LagrangeDecodeError::poly_error(PolynomialOperationError::CoefficientNotFound)),
       {"polynomial operation error: polynomial coefficient not found", "PolyError(CoefficientNotFound)",
        "polynomial coefficient not found"}},
  };
  // The first of the pair comes from the library and the second is the literal text, so any change
  // of wording has to be made in both places.
  for (const auto& [got, want] : cases) {
    EXPECT_EQ(got.display, want.display);
    EXPECT_EQ(got.debug, want.debug);
    EXPECT_EQ(got.cause, want.cause) << want.debug;
  }
  EXPECT_EQ(display(PolynomialOperationError::DivByZero), "division by zero");
  // Both errors have the same display() text. They must still differ, because equality looks into
  // the wrapped matrix error and its numbers.
  EXPECT_NE(PolynomialError::matrix_error(MatrixError::build(1, 2)),
            PolynomialError::matrix_error(MatrixError::build(1, 3)));
}

}  // namespace
