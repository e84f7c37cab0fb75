// The Shamir engine over all seven fields: abscissa assignment, construction limits, and
// reconstruction through the precomputed decoder and through direct interpolation, with the
// refusals of repeated abscissas and of too few shares.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "shamir/shamir_secret_sharing.hpp"

namespace engine_test {

using basic_types::PartyId;
using namespace math;
using shamir::ShamirConstructionError;
using shamir::ShamirRecoverError;
using shamir::ShamirSecretSharing;

PartyId party(std::initializer_list<std::uint8_t> bytes) { return PartyId(std::vector<std::uint8_t>(bytes)); }
const PartyId A = party({1}), B = party({2}), C = party({3}), D = party({4});

std::vector<PartyId> numbered(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        party({static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
  return out;
}

template <class F>
F el(unsigned v) {
  return Field<F>::from_integer(typename Field<F>::Integer(v));
}
template <class F>
typename Field<F>::Integer in(unsigned v) {
  return typename Field<F>::Integer(v);
}

template <class F>
class Engine : public ::testing::Test {};
using Fields = ::testing::Types<ModularNumber<U64SafePrime>, ModularNumber<U64SophiePrime>,
                                ModularNumber<U128SafePrime>, ModularNumber<U128SophiePrime>,
                                ModularNumber<U256SafePrime>, ModularNumber<U256SophiePrime>, GF256>;
TYPED_TEST_SUITE(Engine, Fields);

TYPED_TEST(Engine, PartiesGetAbscissasInIdentifierOrder) {
  using F = TypeParam;
  const PartyId prefix = party({2}), longer = party({2, 0});
  auto e = ShamirSecretSharing<F>::make(A, 1, {C, longer, A, prefix});
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->party_count(), 4u);
  EXPECT_EQ(e->party_map().abscissa(A), in<F>(1));
  EXPECT_EQ(e->party_map().abscissa(prefix), in<F>(2));  // a proper prefix sorts first
  EXPECT_EQ(e->party_map().abscissa(longer), in<F>(3));
  EXPECT_EQ(e->party_map().abscissa(C), in<F>(4));
  EXPECT_EQ(*e->party_map().party(in<F>(3)), longer);
  EXPECT_FALSE(e->party_map().abscissa(D).has_value());
}

TYPED_TEST(Engine, ConstructionLimits) {
  using F = TypeParam;
  for (std::uint64_t degree : {0u, 1u, 2u}) EXPECT_TRUE(ShamirSecretSharing<F>::make(A, degree, {A, B, C}).has_value());
  EXPECT_EQ(ShamirSecretSharing<F>::make(A, 3, {A, B, C}).error(), ShamirConstructionError::too_high_degree());
  EXPECT_EQ(ShamirSecretSharing<F>::make(A, 0, {}).error(), ShamirConstructionError::too_high_degree());

  EXPECT_TRUE(ShamirSecretSharing<F>::make(A, 10, numbered(254)).has_value());
  const auto e255 = ShamirSecretSharing<F>::make(A, 10, numbered(255));
  if constexpr (std::is_same_v<F, GF256>) {
    ASSERT_FALSE(e255.has_value());
    EXPECT_EQ(e255.error(), ShamirConstructionError(TooManyParties{}));
    EXPECT_EQ(e255.error().display(), "too many parties");
  } else {
    EXPECT_TRUE(e255.has_value());
  }

  // A listed twice keeps abscissa 2; B gets 3; abscissa 1 has no party.
  auto twice = ShamirSecretSharing<F>::make(A, 1, {A, A, B});
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->party_count(), 2u);
  EXPECT_EQ(twice->party_map().abscissa(A), in<F>(2));
  EXPECT_EQ(twice->party_map().abscissa(B), in<F>(3));
  EXPECT_EQ(twice->decoder().abscissas(), (std::vector<F>{el<F>(2), el<F>(3)}));
  EXPECT_EQ(ShamirSecretSharing<F>::make(A, 0, {A, A, B}).error(),
            ShamirConstructionError(MatrixError::vandermonde(3, 2)));
}

TEST(EnginePrime, TooManyRowsIsAnArithmeticError) {
  const auto e = ShamirSecretSharing<ModularNumber<U64SafePrime>>::make(A, 0, numbered(70000));
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error(), ShamirConstructionError::arithmetic());
  EXPECT_EQ(e.error().display(), "interger overflow/underflow");
}

TYPED_TEST(Engine, Reconstruction) {
  using F = TypeParam;
  using Shares = std::vector<std::pair<PartyId, F>>;
  const bool binary = std::is_same_v<F, GF256>;
  auto e = ShamirSecretSharing<F>::make(B, 1, {A, B, C});
  ASSERT_TRUE(e.has_value());
  // 5, 7, 9 lie on 3 + 2x over the primes; over GF(2^8) all three decode to 5 ^ 7 ^ 9.
  const F all = binary ? el<F>(5 ^ 7 ^ 9) : el<F>(3);
  EXPECT_EQ(*e->reconstruct(Shares{{A, el<F>(5)}, {B, el<F>(7)}, {C, el<F>(9)}}), all);
  EXPECT_EQ(*e->reconstruct(Shares{{C, el<F>(9)}, {A, el<F>(5)}, {B, el<F>(7)}}), all);
  const std::map<PartyId, F> as_map{{A, el<F>(5)}, {B, el<F>(7)}, {C, el<F>(9)}};
  EXPECT_EQ(*e->reconstruct(as_map), all);
  if (!binary) {
    EXPECT_EQ(*e->reconstruct(Shares{{A, el<F>(5)}, {C, el<F>(9)}}), el<F>(3));
  }

  const auto refused = [&](Shares s) { return e->reconstruct(std::move(s)).error(); };
  EXPECT_EQ(refused({{B, el<F>(7)}}), ShamirRecoverError::not_enough_shares(1, 2));
  EXPECT_EQ(refused({{A, el<F>(5)}, {A, el<F>(5)}, {B, el<F>(7)}}),
            ShamirRecoverError(PolynomialError::duplicate_abscissas()));
  EXPECT_EQ(refused({{A, el<F>(5)}, {A, el<F>(5)}, {B, el<F>(7)}, {C, el<F>(9)}}),
            ShamirRecoverError(PolynomialError::duplicate_abscissas()));
  EXPECT_EQ(refused({{A, el<F>(5)}, {B, el<F>(7)}, {D, el<F>(9)}}), ShamirRecoverError::party_not_found());
  const auto empty = refused({});
  EXPECT_EQ(empty, ShamirRecoverError(PolynomialError::empty_sequence()));
  EXPECT_EQ(empty.display(), "empty point sequence");

  // Coefficients for a party set give the same value as reconstruct.
  const auto lambdas = e->coefficients_for(std::vector<PartyId>{C, A});
  ASSERT_TRUE(lambdas.has_value());
  EXPECT_EQ((*lambdas)[0] * el<F>(9) + (*lambdas)[1] * el<F>(5), *e->reconstruct(Shares{{C, el<F>(9)}, {A, el<F>(5)}}));
  EXPECT_EQ(e->coefficients_for(std::vector<PartyId>{A, D}).error(), ShamirRecoverError::party_not_found());

  // Degree 0 takes a single share as the value.
  auto constant = ShamirSecretSharing<F>::make(A, 0, {A, B, C});
  EXPECT_EQ(*constant->reconstruct(Shares{{B, el<F>(42)}}), el<F>(42));
}

TEST(EngineErrors, TextsDebugFormsAndCauses) {
  const ShamirConstructionError matrix(MatrixError::vandermonde(3, 2));
  EXPECT_EQ(matrix.display(),
            "failed constructing matrix: error building vandermonde matrix, given nrows 3 larger than "
            "number of abscissas 2");
  EXPECT_EQ(matrix.debug(), "MatrixBuild(Vandermonde(3, 2))");
  EXPECT_EQ(matrix.cause(), MatrixError::vandermonde(3, 2).display());
  const ShamirConstructionError many(TooManyParties{});
  EXPECT_EQ(many.debug(), "TooManyParties(TooManyParties)");
  EXPECT_FALSE(many.cause().has_value());
  EXPECT_EQ(ShamirConstructionError::too_high_degree().display(), "polynomial degree too high for provided parties");
  const ShamirConstructionError interp(PolynomialError::polynomial(PolynomialOperationError::IntegerOverflow));
  EXPECT_EQ(interp.display(), "polynomial error: integer overflow");
  EXPECT_EQ(interp.debug(), "Interpolation(Polynomial(IntegerOverflow))");
  EXPECT_EQ(interp.cause(), "integer overflow");  // the payload's own cause
  EXPECT_EQ(ShamirConstructionError::duplicate_party(party({0x00, 0x01})).display(),
            "party listed more than once: " + party({0x00, 0x01}).to_base58());

  EXPECT_EQ(ShamirRecoverError::party_not_found().display(), "party not found");
  EXPECT_EQ(ShamirRecoverError::party_not_found().debug(), "PartyNotFound");
  const auto ecc =
      ShamirRecoverError::ecc(LagrangeDecodeError::failed_interpolation(PolynomialError::empty_sequence()));
  EXPECT_EQ(ecc.display(), "interpolation failed: empty point sequence");
  EXPECT_EQ(ecc.debug(), "ECC(FailedInterpolation(EmptySequence))");
  EXPECT_EQ(ecc.cause(), "empty point sequence");
  EXPECT_EQ(ShamirRecoverError::polynomial(PolynomialOperationError::DivByZero).display(), "division by zero");
  EXPECT_EQ(ShamirRecoverError(PolynomialError::div_by_zero()).debug(), "Interpolation(DivByZero)");
  EXPECT_EQ(ShamirRecoverError::not_enough_shares(1, 2).display(), "not enough shares: 1 given, at least 2 needed");
}

}  // namespace engine_test
