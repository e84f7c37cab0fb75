// The assembly product kernels, and the one-limb product kept in registers, against the portable
// one: the same results on a million random operand pairs and on the edge values, and the same
// powers, for each width that has a kernel and for both odd one-limb moduli (the safe prime, just
// below 2^64, where the sum before the last subtraction carries past 64 bits, and the Sophie
// Germain prime, below 2^63). On a CPU without BMI2 and ADX the wider widths compare the portable
// kernel with itself and still pass (they then check nothing new).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "math/modular/modular.hpp"

namespace {

using namespace math;

template <class M>
class MontgomeryKernel : public ::testing::Test {
 protected:
  static constexpr std::size_t L = M::limbs;
  using K = detail::Montgomery<M>;
  using U = Uint<L>;

  static U random_below_modulus(std::mt19937_64& rng) {
    U v;
    for (auto& l : v.limbs) l = rng();
    return detail::reduce_full(v, M::modulus);
  }

  // base^e by plain square-and-multiply over the portable product (the exponent is public here).
  static U reference_pow(const U& base, const U& e) {
    U acc = K::r1;
    for (std::size_t i = 64 * L; i-- > 0;) {
      acc = K::mul_portable(acc, acc);
      if (e.bit(i)) acc = K::mul_portable(acc, base);
    }
    return acc;
  }
};

using KernelModuli = ::testing::Types<U64SafePrime, U64SophiePrime, U128SafePrime, U256SafePrime>;
TYPED_TEST_SUITE(MontgomeryKernel, KernelModuli);

TYPED_TEST(MontgomeryKernel, ReportsTheKernelInUse) {
  using K = typename TestFixture::K;
  this->RecordProperty("kernel", K::kernel_name());
  EXPECT_EQ(K::uses_mulx_adx(), std::string(K::kernel_name()) == "x86-64 mulx/adx");
  if constexpr (TestFixture::L == 1) {
    EXPECT_FALSE(K::uses_mulx_adx());  // one limb: the product in registers, never an assembly kernel
    return;
  }
  EXPECT_EQ(K::uses_mulx_adx(), detail::Montgomery<U256SafePrime>::uses_mulx_adx());  // one CPU choice
  // Not of the form 2^(64·L) − c: always the portable kernel.
  EXPECT_FALSE(detail::Montgomery<typename TypeParam::SophiePrime>::uses_mulx_adx());
  EXPECT_FALSE(detail::Montgomery<U64SafePrime>::uses_mulx_adx());
}

TYPED_TEST(MontgomeryKernel, ProductMatchesThePortableKernel) {
  using K = typename TestFixture::K;
  using U = typename TestFixture::U;
  constexpr std::size_t L = TestFixture::L;
  std::uint64_t borrow = 0;
  const U m = TypeParam::modulus;
  U top_bit, low_ones, high_word;
  top_bit.limbs[L - 1] = std::uint64_t{1} << 63;
  low_ones.limbs[0] = ~std::uint64_t{0};
  high_word.limbs[L - 1] = m.limbs[L - 1];  // m with its low limbs cleared
  const std::vector<U> edges{
      U{},   U(1),     U(2),     sub_borrow(m, U(1), borrow), sub_borrow(m, U(2), borrow), top_bit, K::r1,
      K::r2, low_ones, high_word};
  for (const U& a : edges) {
    ASSERT_EQ(K::sqr(a), K::mul_portable(a, a)) << to_hex_string(a);
    for (const U& b : edges)
      ASSERT_EQ(K::mul(a, b), K::mul_portable(a, b)) << to_hex_string(a) << " " << to_hex_string(b);
  }

  std::mt19937_64 rng(20261217 + L);
  for (int i = 0; i < 1'000'000; ++i) {
    const U a = TestFixture::random_below_modulus(rng), b = TestFixture::random_below_modulus(rng);
    ASSERT_EQ(K::mul(a, b), K::mul_portable(a, b)) << to_hex_string(a) << " " << to_hex_string(b);
    // The square passes one operand twice, which the compiler may treat differently from two.
    ASSERT_EQ(K::sqr(a), K::mul_portable(a, a)) << to_hex_string(a);
  }
}

TYPED_TEST(MontgomeryKernel, PowersMatchSquareAndMultiplyOverThePortableKernel) {
  using K = typename TestFixture::K;
  using U = typename TestFixture::U;
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    const U base = TestFixture::random_below_modulus(rng);
    U e;
    for (auto& l : e.limbs) l = rng();
    ASSERT_EQ(K::pow(base, e), TestFixture::reference_pow(base, e));
    ASSERT_EQ(K::pow_public(base, e), TestFixture::reference_pow(base, e));
  }
  // The field identity through the public interface: 3^(m−1) = 1.
  using N = ModularNumber<TypeParam>;
  std::uint64_t borrow = 0;
  EXPECT_EQ(N::from_u64(3).pow(sub_borrow(TypeParam::modulus, U(1), borrow)), N::one());
}

}  // namespace

namespace {

// One reduction of up to three unreduced products against the reduced products added up, on the
// edge values (0, 1, m − 2, m − 1, where three products come closest to overflowing) and at random.
TEST(MontgomeryProducts, OneReductionOfThreeProductsIsTheirSum) {
  using M = U64SophiePrime;
  using K = detail::Montgomery<M>;
  static_assert(K::reduces_three_products);
  static_assert(!detail::Montgomery<U64SafePrime>::reduces_three_products);
  using N = ModularNumber<M>;
  const std::uint64_t m = M::modulus.limbs[0];
  std::vector<std::uint64_t> values{0, 1, 2, m - 2, m - 1};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 300; ++i) values.push_back(rng() % m);
  // Near the top, where the sum comes closest to 3m² and the reduced value often lies above 2m.
  for (int i = 0; i < 300; ++i) values.push_back(m - 1 - rng() % 1000);
  {
    // The largest sum: three products of m − 1 by itself.
    const N top = N::from_representation(Uint<1>(m - 1));
    EXPECT_EQ(K::reduce_products(3 * (static_cast<unsigned __int128>(m - 1) * (m - 1))),
              (top * top + top * top + top * top).representation());
  }
  for (std::size_t i = 0; i + 5 < values.size(); ++i) {
    const std::uint64_t* a = &values[i];
    const std::uint64_t* b = &values[values.size() - 6 - i];
    for (std::size_t n = 1; n <= 3; ++n) {
      unsigned __int128 t = 0;
      N expected;
      for (std::size_t k = 0; k < n; ++k) {
        t += static_cast<unsigned __int128>(a[k]) * b[k];
        expected += N::from_representation(Uint<1>(a[k])) * N::from_representation(Uint<1>(b[k]));
      }
      EXPECT_EQ(K::reduce_products(t), expected.representation()) << a[0] << " " << b[0] << " " << n;
    }
  }
}

}  // namespace

namespace {

// The 64-bit safe prime's product on operands whose reduced product x is below c = 2^64 − m, so
// that the sum before the last subtraction is x or x + m, and x + m lies between m and 2^64: the
// one case where nothing carries past 64 bits and yet m must be taken off. Random operands reach it
// about once in 2^35 products. A = x·R/B is found through the portable kernel, for random B.
TEST(MontgomeryProducts, SafePrimeProductsWhoseSumLiesBetweenTheModulusAnd2To64) {
  using M = U64SafePrime;
  using K = detail::Montgomery<M>;
  using U = Uint<1>;
  const std::uint64_t m = M::modulus.limbs[0];
  const std::uint64_t c = std::uint64_t{0} - m;
  std::mt19937_64 rng(64);
  int above_m = 0;
  for (int i = 0; i < 20'000; ++i) {
    const U b(1 + rng() % (m - 1));
    const U x(i < 4 ? static_cast<std::uint64_t>(i) : rng() % c);
    const U a = K::mul_portable(K::invert(b), x);
    ASSERT_EQ(K::mul_portable(a, b), x) << a.limbs[0] << " " << b.limbs[0];
    ASSERT_EQ(K::mul(a, b), x) << a.limbs[0] << " " << b.limbs[0];
    ASSERT_EQ(K::mul(b, a), x) << a.limbs[0] << " " << b.limbs[0];
    // Whether the sum was x + m: (a·b + u·m) / 2^64 with u = a·b·n0 mod 2^64, in 128 bits.
    const unsigned __int128 t = static_cast<unsigned __int128>(a.limbs[0]) * b.limbs[0];
    const std::uint64_t u = static_cast<std::uint64_t>(t) * K::n0;
    const unsigned __int128 um = static_cast<unsigned __int128>(u) * m;
    const unsigned __int128 sum = (t >> 64) + (um >> 64) + (static_cast<std::uint64_t>(t) != 0 ? 1 : 0);
    above_m += sum >= m;
  }
  // The case is reached often enough to be tested, not only hoped for.
  EXPECT_GT(above_m, 1000);
}

}  // namespace
