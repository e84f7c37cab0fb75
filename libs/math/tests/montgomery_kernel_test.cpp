// The assembly product kernel against the portable one: the same results on a million random
// operand pairs and on the edge values, and the same powers. On a CPU without BMI2 and ADX both
// sides are the portable kernel and the test still passes (it then checks nothing new).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "math/modular/modular.hpp"

namespace {

using namespace math;
using K = detail::Montgomery<U256SafePrime>;
using U = Uint<4>;

U random_below_modulus(std::mt19937_64& rng) {
  U v;
  for (auto& l : v.limbs) l = rng();
  return detail::reduce_full(v, U256SafePrime::modulus);
}

// base^e by plain square-and-multiply over the portable product (the exponent is public here).
U reference_pow(const U& base, const U& e) {
  U acc = K::r1;
  for (std::size_t i = 256; i-- > 0;) {
    acc = K::mul_portable(acc, acc);
    if (e.bit(i)) acc = K::mul_portable(acc, base);
  }
  return acc;
}

TEST(MontgomeryKernel, ReportsTheKernelInUse) {
  RecordProperty("kernel", K::kernel_name());
  EXPECT_EQ(K::uses_mulx_adx(), std::string(K::kernel_name()) == "x86-64 mulx/adx");
  EXPECT_FALSE(detail::Montgomery<U256SophiePrime>::uses_mulx_adx());  // not of the form 2^256 − c
  EXPECT_FALSE(detail::Montgomery<U128SafePrime>::uses_mulx_adx());
}

TEST(MontgomeryKernel, ProductMatchesThePortableKernel) {
  std::uint64_t borrow = 0;
  const U m = U256SafePrime::modulus;
  const U top_bit(std::array<std::uint64_t, 4>{0, 0, 0, std::uint64_t{1} << 63});
  const std::vector<U> edges{U{},     U(1),  U(2),  sub_borrow(m, U(1), borrow), sub_borrow(m, U(2), borrow),
                             top_bit, K::r1, K::r2, U(~std::uint64_t{0})};
  for (const U& a : edges)
    for (const U& b : edges)
      ASSERT_EQ(K::mul(a, b), K::mul_portable(a, b)) << to_hex_string(a) << " " << to_hex_string(b);

  std::mt19937_64 rng(20261217);
  for (int i = 0; i < 1'000'000; ++i) {
    const U a = random_below_modulus(rng), b = random_below_modulus(rng);
    ASSERT_EQ(K::mul(a, b), K::mul_portable(a, b)) << to_hex_string(a) << " " << to_hex_string(b);
  }
}

TEST(MontgomeryKernel, PowersMatchSquareAndMultiplyOverThePortableKernel) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    const U base = random_below_modulus(rng);
    U e;
    for (auto& l : e.limbs) l = rng();
    ASSERT_EQ(K::pow(base, e), reference_pow(base, e));
    ASSERT_EQ(K::pow_public(base, e), reference_pow(base, e));
  }
  // The field identity through the public interface: 3^(m−1) = 1.
  using N = ModularNumber<U256SafePrime>;
  std::uint64_t borrow = 0;
  EXPECT_EQ(N::from_u64(3).pow(sub_borrow(U256SafePrime::modulus, U(1), borrow)), N::one());
}

}  // namespace
