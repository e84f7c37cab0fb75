// GF(2^8): the whole multiplication table and every inverse against an independent carry-less
// reference in Python, plus the identities that division and the field's integer range rest on.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "core/hex.hpp"
#include "math/fields/field.hpp"
#include "math/galois/gf256.hpp"
#include "testkit/oracle.hpp"

namespace {

using math::GF256;

// The reference prints, for a = 0 to 255 in order, 256 products in hex and then the inverse. The
// loop depends on that order, as the lines carry no a of their own.
TEST(Gf256, MultiplicationAndInverseAgreeExhaustivelyWithCarrylessReference) {
  const auto out = testkit::run("/usr/bin/python3 tests/oracles/math_gf256.py");
  ASSERT_TRUE(out.has_value());
  std::istringstream lines(*out);
  std::string products, inverse;
  for (unsigned a = 0; a < 256; ++a) {
    ASSERT_TRUE(lines >> products >> inverse);
    const auto expected = core::from_hex(products);
    ASSERT_TRUE(expected && expected->size() == 256);
    // The multiplier by a fixed element, one byte at a time and sixteen at once, gives the same table.
    const math::GF256Multiplier by_a(GF256(static_cast<std::uint8_t>(a)));
    std::uint8_t acc[16] = {}, ys[16] = {};
    for (unsigned b = 0; b < 256; ++b) {
      ASSERT_EQ(GF256(a).mul(GF256(b)).value(), (*expected)[b]) << a << " * " << b;
      ASSERT_EQ(by_a(GF256(b)).value(), (*expected)[b]) << a << " * " << b << " by the multiplier";
      // Collects sixteen consecutive values of b. The block check runs when the last slot is
      // filled, at b = 15, 31 and so on, so ys holds no stale entries then.
      ys[b % 16] = static_cast<std::uint8_t>(b);
      if (b % 16 == 15) {
        std::uint8_t seed[16];
        // Starting from varied, mostly nonzero bytes proves that accumulate XORs the products into
        // acc and does not overwrite it.
        for (unsigned k = 0; k < 16; ++k) seed[k] = acc[k] = static_cast<std::uint8_t>(k * 17 + b);
        by_a.accumulate(acc, ys);
        for (unsigned k = 0; k < 16; ++k)
          ASSERT_EQ(acc[k], seed[k] ^ (*expected)[b - 15 + k]) << a << " * " << (b - 15 + k) << " accumulated";
      }
    }
    const auto inv = GF256(a).inverse();
    // The reference writes "--" where there is no inverse, which in a field is the case for a = 0.
    if (inverse == "--") {
      EXPECT_FALSE(inv.has_value());
    } else {
      ASSERT_TRUE(inv.has_value());
      EXPECT_EQ(inv->value(), core::from_hex(inverse)->at(0)) << "inverse of " << a;
    }
  }
}

TEST(Gf256, DivisionAdditionAndNegation) {
  for (unsigned a = 0; a < 256; ++a) {
    const GF256 x(a);
    EXPECT_EQ(x + x, GF256::zero());
    EXPECT_EQ(x - x, GF256::zero());
    EXPECT_EQ(-x, x);
    EXPECT_FALSE(x.div(GF256::zero()).has_value());
    // For a = 0 the divisor becomes 1, since dividing by zero yields no value to dereference.
    EXPECT_EQ(*GF256::zero().div(GF256(a == 0 ? 1 : a)), GF256::zero());
    for (unsigned b = 1; b < 256; ++b) ASSERT_EQ(*x.mul(GF256(b)).div(GF256(b)), x) << a << " / " << b;
  }
  // 2 · 128 overflows to 0x100, and reduction by 0x11d leaves 0x1d = 29.
  EXPECT_EQ((GF256(2) * GF256(128)).value(), 29);
  // Carry-less, 3 · 7 is 7 XOR 14 = 9, with no reduction needed.
  EXPECT_EQ((GF256(3) * GF256(7)).value(), 9);
  // 2 · 142 = 0x11c, which reduces by 0x11d to 1.
  EXPECT_EQ(GF256(2).inverse()->value(), 142);
  EXPECT_EQ(GF256(1).inverse()->value(), 1);
  EXPECT_EQ(*GF256(1).div(GF256(1)), GF256::one());
}

// integer_range(n) yields 0 to n − 1. In this field 255 is the largest n accepted, whereas a
// 64-bit prime field takes 300 without trouble.
TEST(Gf256, IntegerRangeStopsAt255) {
  using F = math::Field<GF256>;
  EXPECT_TRUE(F::integer_range(0)->empty());
  const auto all = F::integer_range(255);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 255u);
  EXPECT_EQ(all->front(), 0);
  EXPECT_EQ(all->back(), 254);
  EXPECT_FALSE(F::integer_range(256).has_value());
  EXPECT_EQ(math::Field<math::ModularNumber<math::U64SafePrime>>::integer_range(300)->size(), 300u);
}

}  // namespace
