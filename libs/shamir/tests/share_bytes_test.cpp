// Recovery of blinding factors from shares read straight from their bytes, at every width: the
// factors of known secrets, the refusals of shares off the polynomial, and the same results as the
// recovery from decoded tuples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shamir/secret_sharer.hpp"

namespace share_bytes_test {

using basic_types::PartyId;
using namespace math;
using namespace shamir;

template <class M>
struct ShareBytes : ::testing::Test {
  using Sharer = ShamirSecretSharer<M>;
  using Sophie = ModularNumber<typename M::SophiePrime>;
  using Semi = ModularNumber<typename M::SemiPrime>;
  using Tuple = RingTuple<typename M::SophiePrime>;
  static constexpr std::size_t width = 8 * M::SophiePrime::limbs;

  // One party's shares as the wire holds them: each value's little-endian bytes, then one byte each.
  struct Column {
    std::vector<std::uint8_t> prime, binary;
    std::size_t count = 0;
    typename Sharer::ShareBytes view() const { return {prime.data(), binary.data(), count}; }
  };
  static Column bytes_of(const std::vector<Tuple>& tuples) {
    Column c;
    for (const Tuple& t : tuples) {
      const auto b = t.prime_element.into_value().to_le_bytes();
      c.prime.insert(c.prime.end(), b.begin(), b.end());
      c.binary.push_back(t.binary_ext_element.value());
    }
    c.count = tuples.size();
    return c;
  }
};

using Widths = ::testing::Types<U64SafePrime, U128SafePrime, U256SafePrime>;
TYPED_TEST_SUITE(ShareBytes, Widths);

std::vector<PartyId> numbered(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(PartyId(std::vector<std::uint8_t>{7, static_cast<std::uint8_t>(i)}));
  return out;
}

// Five parties of degree 2 (checked, combined from the first three) and three (unchecked, all
// combined), in a shuffled order; 1,030 elements, so that more than one span of checked rows is
// read, with 0, 1 and p − 1 among the secrets. Every factor is the r below 2p with r ≡ x0 (mod p)
// and r ≡ b0 (mod 2); a share changed in either part, anywhere, is refused with nothing appended.
TYPED_TEST(ShareBytes, FactorsOfKnownSecretsAndRefusalsOfSharesOffThePolynomial) {
  using T = TestFixture;
  using Sophie = typename T::Sophie;
  using Semi = typename T::Semi;
  using Tuple = typename T::Tuple;
  using Sharer = typename T::Sharer;
  const Sophie minus_one = Sophie::zero() - Sophie::one();
  std::vector<std::pair<Sophie, std::uint8_t>> secrets = {{Sophie::zero(), 0}, {Sophie::zero(), 1}, {Sophie::one(), 0},
                                                          {Sophie::one(), 3},  {minus_one, 0xff},   {minus_one, 0}};
  for (std::uint64_t i = secrets.size(); i < 1030; ++i)
    secrets.emplace_back(Sophie::from_u64(i * 0x9e3779b97f4a7c15ull) * Sophie::from_u64(i + 0xabcdef),
                         static_cast<std::uint8_t>(i * 37 + 5));
  const auto holds_secret = [&](const std::vector<Semi>& out, std::size_t from) {
    for (std::size_t i = 0; i < secrets.size(); ++i) {
      const auto r = out[from + i].into_value();
      if (Sophie(r) != secrets[i].first || (r.limbs[0] & 1) != (secrets[i].second & 1u)) return false;
    }
    return true;
  };
  for (const std::size_t n : {5u, 3u}) {
    SCOPED_TRACE(std::to_string(n) + " parties");
    const auto parties = numbered(n);
    auto sharer = Sharer::make(parties[0], 2, parties);
    ASSERT_TRUE(sharer.has_value());
    // x0 + a x + c x^2 and b0 + a' x + c' x^2 at abscissa k (party k − 1).
    const auto shares_at = [&](std::uint64_t k) {
      std::vector<Tuple> out;
      for (std::size_t i = 0; i < secrets.size(); ++i) {
        const Sophie x = Sophie::from_u64(k), a = minus_one - Sophie::from_u64(3 * i), c = Sophie::from_u64(i * i + 7);
        const GF256 gx(static_cast<std::uint8_t>(k)), ga(static_cast<std::uint8_t>(i * 11 + 1)),
            gc(static_cast<std::uint8_t>(0xa5 ^ i));
        out.push_back({secrets[i].first + a * x + c * x * x, GF256(secrets[i].second) + ga * gx + gc * gx * gx});
      }
      return out;
    };
    const std::vector<std::size_t> order =
        n == 5 ? std::vector<std::size_t>{4, 2, 0, 3, 1} : std::vector<std::size_t>{2, 0, 1};
    std::vector<PartyId> who;
    std::vector<std::vector<Tuple>> tuples;
    for (const std::size_t j : order) {
      who.push_back(parties[j]);
      tuples.push_back(shares_at(j + 1));
    }
    const auto plan = sharer->blinding_factor_plan(who);
    ASSERT_TRUE(plan.has_value());
    const auto recover = [&](const std::vector<std::vector<Tuple>>& cols, std::vector<Semi>& out) {
      std::vector<typename T::Column> held;
      std::vector<typename Sharer::ShareBytes> views;
      for (const auto& c : cols) held.push_back(T::bytes_of(c));
      for (const auto& c : held) views.push_back(c.view());
      return sharer->recover_factors(*plan, std::span<const typename Sharer::ShareBytes>(views), out);
    };
    const Semi before = Semi::from_u64(42);
    std::vector<Semi> out = {before};
    ASSERT_TRUE(recover(tuples, out).has_value());
    ASSERT_EQ(out.size(), 1 + secrets.size());
    EXPECT_EQ(out.front(), before);
    EXPECT_TRUE(holds_secret(out, 1));
    std::vector<Semi> from_tuples;
    const std::vector<std::span<const Tuple>> spans(tuples.begin(), tuples.end());
    ASSERT_TRUE(sharer->recover_factors(*plan, spans, from_tuples).has_value());
    EXPECT_EQ(std::vector<Semi>(out.begin() + 1, out.end()), from_tuples);
    if (n == 3) continue;  // degree + 1 parties: any shares lie on one polynomial
    for (const bool binary : {false, true}) {
      for (const std::size_t element : {0u, 15u, 16u, 1023u, 1024u, 1029u}) {
        for (std::size_t wrong = 0; wrong < order.size(); ++wrong) {
          SCOPED_TRACE(std::string(binary ? "binary" : "prime") + " part, element " + std::to_string(element) +
                       ", party " + std::to_string(wrong));
          auto corrupted = tuples;
          Tuple& t = corrupted[wrong][element];
          if (binary)
            t.binary_ext_element = t.binary_ext_element + GF256(0x80);
          else
            t.prime_element = t.prime_element + minus_one;
          out = {before};
          const auto refused = recover(corrupted, out);
          ASSERT_FALSE(refused.has_value());
          EXPECT_EQ(refused.error(), SecretSharerError::inconsistent_shares());
          EXPECT_EQ(out, std::vector<Semi>{before});
        }
      }
    }
  }
}

// Column counts are checked before any arithmetic, as for tuples.
TYPED_TEST(ShareBytes, ColumnsOfUnequalLengthOrNotOnePerPartyAreRefused) {
  using T = TestFixture;
  using Sharer = typename T::Sharer;
  using Tuple = typename T::Tuple;
  const auto parties = numbered(3);
  auto sharer = Sharer::make(parties[0], 1, parties);
  ASSERT_TRUE(sharer.has_value());
  const auto plan = sharer->blinding_factor_plan(parties);
  ASSERT_TRUE(plan.has_value());
  const auto two = T::bytes_of(std::vector<Tuple>(2)), one = T::bytes_of(std::vector<Tuple>(1));
  std::vector<typename T::Semi> out;
  using Views = std::vector<typename Sharer::ShareBytes>;
  const auto recover = [&](const Views& v) {
    return sharer->recover_factors(*plan, std::span<const typename Sharer::ShareBytes>(v), out);
  };
  EXPECT_EQ(recover(Views{}).error(), SecretSharerError::no_shares_provided());
  EXPECT_EQ(recover(Views{two.view(), one.view(), two.view()}).error(), SecretSharerError::share_count_mismatch());
  EXPECT_EQ(recover(Views{two.view(), two.view()}).error(), SecretSharerError::share_count_mismatch());
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(recover(Views{two.view(), two.view(), two.view()}).has_value());
  EXPECT_EQ(out.size(), 2u);
}

}  // namespace share_bytes_test
