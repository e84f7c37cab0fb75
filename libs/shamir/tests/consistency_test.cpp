// The consistency check of shares: honest shares of a polynomial of the engine's degree hold in
// any party order; one changed share, wherever it is, fails; degree + 1 shares always hold.
#include <gtest/gtest.h>

#include <vector>

#include "shamir/consistency.hpp"

namespace consistency_test {

using basic_types::PartyId;
using namespace math;
using shamir::ConsistencyCheck;
using shamir::ShamirSecretSharing;

std::vector<PartyId> numbered(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(PartyId(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}));
  return out;
}

template <class F>
F el(std::uint64_t v) {
  return Field<F>::from_integer(typename Field<F>::Integer(v));
}

// The value at x of the polynomial with the given coefficients (constant term first).
template <class F>
F evaluate(const std::vector<F>& coefficients, std::uint64_t x) {
  F acc = F::zero();
  for (auto it = coefficients.rbegin(); it != coefficients.rend(); ++it) acc = acc * el<F>(x) + *it;
  return acc;
}

template <class F>
class Consistency : public ::testing::Test {};
using Fields =
    ::testing::Types<ModularNumber<U64SafePrime>, ModularNumber<U128SafePrime>, ModularNumber<U256SafePrime>>;
TYPED_TEST_SUITE(Consistency, Fields);

TYPED_TEST(Consistency, HonestSharesHoldAndAnyOneChangedShareFails) {
  using F = TypeParam;
  struct Case {
    std::size_t parties;
    std::uint64_t degree;
  };
  for (const Case c : {Case{5, 2}, Case{4, 1}, Case{7, 3}, Case{3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.parties << " parties, degree " << c.degree);
    const auto parties = numbered(c.parties);
    auto engine = ShamirSecretSharing<F>::make(parties[0], c.degree, parties);
    ASSERT_TRUE(engine.has_value());
    std::vector<F> coefficients;
    for (std::uint64_t i = 0; i <= c.degree; ++i) coefficients.push_back(el<F>(1000003 * (i + 7) + 11));
    // Party i has abscissa i + 1; the check is given the parties backwards, so the base is the last ones.
    std::vector<PartyId> order(parties.rbegin(), parties.rend());
    std::vector<F> shares;
    for (std::size_t i = 0; i < c.parties; ++i) shares.push_back(evaluate(coefficients, c.parties - i));
    auto check = ConsistencyCheck<F>::make(*engine, order);
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->checked_count(), c.parties - c.degree - 1);
    EXPECT_TRUE(check->holds([&](std::size_t j) { return shares[j]; }));
    for (std::size_t forged = 0; forged < c.parties; ++forged) {
      auto changed = shares;
      changed[forged] = changed[forged] + F::one();
      EXPECT_FALSE(check->holds([&](std::size_t j) { return changed[j]; })) << "share " << forged << " changed";
    }
    // A polynomial of one degree more is not consistent with the engine's degree.
    coefficients.push_back(F::one());
    std::vector<F> higher;
    for (std::size_t i = 0; i < c.parties; ++i) higher.push_back(evaluate(coefficients, c.parties - i));
    EXPECT_FALSE(check->holds([&](std::size_t j) { return higher[j]; }));
  }
}

TYPED_TEST(Consistency, TheMinimumSetAlwaysHoldsAndBadSetsAreRefused) {
  using F = TypeParam;
  const auto parties = numbered(5);
  auto engine = ShamirSecretSharing<F>::make(parties[0], 2, parties);
  ASSERT_TRUE(engine.has_value());
  auto minimum = ConsistencyCheck<F>::make(*engine, {parties[1], parties[3], parties[4]});
  ASSERT_TRUE(minimum.has_value());
  EXPECT_EQ(minimum->checked_count(), 0u);
  EXPECT_TRUE(minimum->holds([](std::size_t j) { return el<F>(j * 12345 + 1); }));

  EXPECT_FALSE(ConsistencyCheck<F>::make(*engine, {parties[0], parties[1]}).has_value());              // too few
  EXPECT_FALSE(ConsistencyCheck<F>::make(*engine, {parties[0], parties[1], parties[1]}).has_value());  // repeated
  const PartyId outsider(std::vector<std::uint8_t>{200});
  EXPECT_FALSE(ConsistencyCheck<F>::make(*engine, {parties[0], parties[1], outsider}).has_value());
}

}  // namespace consistency_test
