// Values shared by an independent dealer (Python integers, random polynomials over the primes and
// GF(2^8)) come back exactly: one value and many at once, from every party and from subsets, for
// every width, up to 254 parties and several degrees.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "math/modular/modular.hpp"
#include "shamir/secret_sharer.hpp"
#include "testkit/oracle.hpp"

namespace dealer_test {

using basic_types::PartyId;
using namespace math;
using namespace shamir;

// Parties whose identifier order is k = 1..n, given to the sharer shuffled.
std::vector<PartyId> parties_in_order(std::size_t n) {
  std::vector<PartyId> out;
  for (std::size_t k = 1; k <= n; ++k)
    out.push_back(PartyId(std::vector<std::uint8_t>{0x12, 0x20, static_cast<std::uint8_t>(k)}));
  return out;
}

template <class N>
N number(const std::string& hex) {
  std::string padded = std::string(2 * 8 * N::Modulus::limbs - hex.size(), '0') + hex;
  auto be = *core::from_hex(padded);
  std::reverse(be.begin(), be.end());
  return *N::from_le_bytes(be);
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct Case {
  std::size_t n;
  std::uint64_t degree;
};
const Case cases[] = {{1, 0}, {3, 1}, {5, 2}, {10, 3}, {30, 10}, {64, 63}, {254, 84}, {254, 253}};
constexpr std::size_t count = 3;

template <class M>
void values_come_back(int seed) {
  using N = ModularNumber<M>;
  std::ostringstream requests;
  for (const auto& c : cases)
    requests << "value " << int(M::tag) << ' ' << c.n << ' ' << c.degree << ' ' << count << ' ' << seed++ << '\n';
  const auto out = testkit::run("/usr/bin/python3 tests/oracles/math_dealer.py", requests.str());
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::mt19937_64 rng(seed);
  for (const auto& c : cases) {
    std::string line;
    std::getline(lines, line);
    const auto secrets = fields(line);
    ASSERT_EQ(secrets.size(), count + 1);
    std::vector<std::vector<N>> shares(c.n);  // by abscissa − 1
    for (std::size_t k = 0; k < c.n; ++k) {
      std::getline(lines, line);
      const auto f = fields(line);
      ASSERT_EQ(f.size(), count + 2);
      for (std::size_t i = 0; i < count; ++i) shares[k].push_back(number<N>(f[2 + i]));
    }
    auto parties = parties_in_order(c.n);
    auto shuffled = parties;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    auto sharer = ShamirSecretSharer<M>::make(shuffled[0], c.degree, shuffled);
    ASSERT_TRUE(sharer.has_value()) << sharer.error().display();

    // All parties, then a random subset of degree + 1 or more, then exactly degree.
    std::vector<std::size_t> order(c.n);
    for (std::size_t k = 0; k < c.n; ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    const std::size_t subset = c.degree + 1 + rng() % (c.n - c.degree);
    for (std::size_t i = 0; i < count; ++i) {
      const N secret = number<N>(secrets[1 + i]);
      std::vector<std::pair<PartyId, N>> all, some, too_few;
      for (std::size_t j = 0; j < c.n; ++j) {
        const std::size_t k = order[j];
        all.emplace_back(parties[k], shares[k][i]);
        if (j < subset) some.emplace_back(parties[k], shares[k][i]);
        if (j < c.degree) too_few.emplace_back(parties[k], shares[k][i]);
      }
      EXPECT_EQ(*sharer->recover_value(all), secret) << c.n << "/" << c.degree;
      EXPECT_EQ(*sharer->recover_value(some), secret) << c.n << "/" << c.degree << " from " << subset;
      if (c.degree > 0) {
        EXPECT_EQ(sharer->recover_value(too_few).error(),
                  ShamirRecoverError::not_enough_shares(c.degree, c.degree + 1));
      }
    }
  }
}

template <class M>
void factors_come_back(int seed) {
  using Sophie = typename M::SophiePrime;
  using S = ModularNumber<Sophie>;
  using Semi = ModularNumber<typename M::SemiPrime>;
  std::ostringstream requests;
  for (const auto& c : cases)
    requests << "ring " << int(Sophie::tag) << ' ' << c.n << ' ' << c.degree << ' ' << count << ' ' << seed++ << '\n';
  const auto out = testkit::run("/usr/bin/python3 tests/oracles/math_dealer.py", requests.str());
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::mt19937_64 rng(seed);
  for (const auto& c : cases) {
    std::string line;
    std::getline(lines, line);
    const auto factors = fields(line);
    ASSERT_EQ(factors.size(), count + 1);
    std::vector<Semi> expect;
    for (std::size_t i = 0; i < count; ++i) expect.push_back(number<Semi>(factors[1 + i]));
    auto parties = parties_in_order(c.n);
    std::vector<std::pair<PartyId, std::vector<RingTuple<Sophie>>>> all;
    for (std::size_t k = 0; k < c.n; ++k) {
      std::getline(lines, line);
      const auto f = fields(line);
      std::vector<RingTuple<Sophie>> tuples;
      for (std::size_t i = 0; i < count; ++i) {
        const auto comma = f[2 + i].find(',');
        tuples.push_back({number<S>(f[2 + i].substr(0, comma)),
                          GF256(static_cast<std::uint8_t>(std::stoul(f[2 + i].substr(comma + 1), nullptr, 16)))});
      }
      all.emplace_back(parties[k], std::move(tuples));
    }
    std::shuffle(all.begin(), all.end(), rng);
    auto sharer = ShamirSecretSharer<M>::make(parties[0], c.degree, parties);
    ASSERT_TRUE(sharer.has_value());
    EXPECT_EQ(*sharer->recover_many(all), expect) << c.n << "/" << c.degree;
    all.resize(c.degree + 1);
    EXPECT_EQ(*sharer->recover_many(all), expect) << c.n << "/" << c.degree << " from degree + 1";
  }
}

TEST(Dealer, ValuesOverEverySafePrimeComeBack) {
  values_come_back<U64SafePrime>(100);
  values_come_back<U128SafePrime>(200);
  values_come_back<U256SafePrime>(300);
}

TEST(Dealer, BlindingFactorsOfEveryWidthComeBackModuloTwoP) {
  factors_come_back<U64SafePrime>(400);
  factors_come_back<U128SafePrime>(500);
  factors_come_back<U256SafePrime>(600);
}

}  // namespace dealer_test
