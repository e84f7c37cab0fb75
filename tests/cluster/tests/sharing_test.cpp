// The cluster's blinding-factor sharing: the shares of every factor lie on one polynomial of the
// cluster's degree over both fields (checked by the interpolation of field_oracle.hpp), the
// factors are freshly drawn, and the randomness is drawn from the system in a few large draws, not
// one per coefficient (a large blob needs hundreds of thousands of factors).
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../src/sharing.hpp"
#include "field_oracle.hpp"
#include "math/modular/modulos.hpp"

namespace test_cluster {
namespace {

namespace oracle = test::oracle;

// A randomness source for the whole process that counts the draws and hands them to the system's.
struct CountedDraws {
  static inline std::size_t draws = 0;
  static const char* name() { return "counted"; }
  static std::uint32_t random() {
    ++draws;
    return randombytes_sysrandom_implementation.random();
  }
  static void buf(void* p, std::size_t n) {
    ++draws;
    randombytes_sysrandom_implementation.buf(p, n);
  }
  static inline randombytes_implementation implementation{name, random, nullptr, nullptr, buf, nullptr};
};

// Installs the counting source for its lifetime and then the one it found.
class CountingDraws {
 public:
  CountingDraws() : before_(randombytes_implementation_name()) {
    CountedDraws::draws = 0;
    randombytes_set_implementation(&CountedDraws::implementation);
  }
  ~CountingDraws() {
    randombytes_set_implementation(before_ == "sysrandom" ? &randombytes_sysrandom_implementation
                                                          : &randombytes_internal_implementation);
  }
  CountingDraws(const CountingDraws&) = delete;
  CountingDraws& operator=(const CountingDraws&) = delete;

 private:
  std::string before_;
};

std::vector<basic_types::PartyId> five_parties() {
  // Not in ascending order: the abscissa of a party is its rank among the sorted identifiers.
  std::vector<basic_types::PartyId> parties;
  for (std::uint8_t b : {3, 1, 4, 5, 2}) parties.emplace_back(std::vector<std::uint8_t>{b, 0x42});
  return parties;
}

TEST(BlindingFactorSharing, ManyFactorsLieOnPolynomialsOfTheDegreeAndTakeFewDraws) {
  ASSERT_GE(sodium_init(), 0);
  const auto parties = five_parties();
  const std::uint64_t p = oracle::modulus<math::U64SophiePrime>();
  // Two whole batches of draws and a part of one: every batch must be drawn afresh.
  constexpr std::size_t count = 10'000;
  std::vector<std::vector<math::EncodedRingTuple>> shares;
  std::size_t draws = 0;
  {
    const CountingDraws counting;
    shares = share_blinding_factors(math::EncodedModulo::U64SafePrime, parties, 2, count);
    draws = CountedDraws::draws;
  }
  EXPECT_LE(draws, 8u) << "one draw from the system per batch of factors, not per coefficient";
  ASSERT_EQ(shares.size(), parties.size());
  for (const auto& column : shares) ASSERT_EQ(column.size(), count);

  std::vector<basic_types::PartyId> sorted = parties;
  std::sort(sorted.begin(), sorted.end());
  auto abscissa = [&](std::size_t j) {
    return static_cast<std::uint64_t>(std::find(sorted.begin(), sorted.end(), parties[j]) - sorted.begin() + 1);
  };
  std::set<std::uint64_t> secrets;
  for (std::size_t c = 0; c < count; ++c) {
    auto at_zero = [&](std::initializer_list<std::size_t> js) {
      std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>> pts;
      for (std::size_t j : js) pts.emplace_back(abscissa(j), shares[j][c]);
      return oracle::interpolate(pts, p);
    };
    const auto first = at_zero({0, 1, 2});
    ASSERT_EQ(first, at_zero({2, 3, 4})) << "factor " << c;
    ASSERT_EQ(first, at_zero({0, 3, 4})) << "factor " << c;
    secrets.insert(first.first);
  }
  // 10,000 uniform draws below a 63-bit prime do not repeat (but with negligible chance).
  EXPECT_EQ(secrets.size(), count);
}

}  // namespace
}  // namespace test_cluster
