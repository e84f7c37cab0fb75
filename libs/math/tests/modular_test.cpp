// What the oracle comparison does not show: stored forms, the byte-to-limb conversion, ordering
// and hashing, and identities over all six prime fields.
#include <gtest/gtest.h>

#include <unordered_set>

#include "math/modular/modular.hpp"

namespace {

using namespace math;

TEST(ModularNumber, StoredFormsOfOneAndZero) {
  // The stored form is Montgomery's: one is kept as 2^64 mod m. This modulus is 2^64 − 0x3fdffffd,
  // so the remainder is 0x3fdffffd. The Sophie Germain prime is (m − 1)/2, which goes twice into
  // 2^64 and leaves 0x3fdffffe.
  EXPECT_EQ(ModularNumber<U64SafePrime>::one().representation(), U64(0x3fdffffd));
  EXPECT_EQ(ModularNumber<U64SophiePrime>::one().representation(), U64(0x3fdffffe));
  // Here one is stored as plain 1, with no Montgomery factor.
  EXPECT_EQ(ModularNumber<U64SemiPrime>::one().representation(), U64(1));
  EXPECT_TRUE(ModularNumber<U256SafePrime>::zero().representation().is_zero());
  EXPECT_EQ(ModularNumber<U128SophiePrime>::from_u32(1), ModularNumber<U128SophiePrime>::one());
}

TEST(ModularNumber, ByteToLimbConversion) {
  const std::uint8_t nine[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto v = uint_from_le_bytes<2>(nine);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->limbs[0], 0x0807060504030201ull);
  EXPECT_EQ(v->limbs[1], 0x09ull);
  EXPECT_FALSE(uint_from_le_bytes<1>(nine).has_value());
  const std::uint8_t three[] = {1, 2, 3};
  // Little-endian: 1 + 2·256 + 3·65536 = 197121.
  EXPECT_EQ(ModularNumber<U64SafePrime>::from_le_bytes(three)->into_value(), U64(197121));
  EXPECT_TRUE(ModularNumber<U64SafePrime>::from_le_bytes({})->is_zero());
  const std::uint8_t nine_zero_top[] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  // The value is only 1, but nine bytes exceed the one-limb width, so length alone refuses it.
  EXPECT_FALSE(ModularNumber<U64SafePrime>::from_le_bytes(nine_zero_top).has_value());
}

TEST(ModularNumber, OrderingAndHashingFollowTheValue) {
  using N = ModularNumber<U128SafePrime>;
  const N a = N::from_u64(7), b = N::from_u64(9), minus_one = -N::one();
  EXPECT_EQ(a.cmp(b), std::strong_ordering::less);
  // −1 is held as m − 1, the largest residue, so it sorts above 7.
  EXPECT_EQ(minus_one.cmp(a), std::strong_ordering::greater);
  EXPECT_EQ(a.cmp(N::from_u64(7)), std::strong_ordering::equal);
  EXPECT_TRUE(minus_one.gt(a));
  EXPECT_FALSE(a.gt(a));
  std::unordered_set<N> set{a, b, N::from_u64(7)};
  EXPECT_EQ(set.size(), 2u);
}

// M must be prime and other than 2 or 3: Fermat's identity and the division by two rely on it.
template <class M>
void field_identities() {
  using N = ModularNumber<M>;
  const N three = N::from_u64(3), two = N::from_u64(2);
  std::uint64_t borrow = 0;
  EXPECT_EQ(three.pow(sub_borrow(M::modulus, Uint<M::limbs>(1), borrow)), N::one());  // Fermat
  EXPECT_EQ(*three.div(two) * two, three);
  EXPECT_EQ(N::zero().pow(Uint<M::limbs>(0)), N::one());
  EXPECT_EQ(N::zero().inverse().error(), DivByZero{});
  EXPECT_EQ(three.div(N::zero()).error(), DivByZero{});
  // Plain m − 0 would give m, a second, unreduced form of zero that breaks equality.
  EXPECT_EQ(N::zero().neg(), N::zero());
}

TEST(ModularNumber, FieldIdentitiesOverEveryPrime) {
  field_identities<U64SafePrime>();
  field_identities<U64SophiePrime>();
  field_identities<U128SafePrime>();
  field_identities<U128SophiePrime>();
  field_identities<U256SafePrime>();
  field_identities<U256SophiePrime>();
  // The inverse of 2 is (m + 1)/2, here 2^63 − 535822334.
  EXPECT_EQ(ModularNumber<U64SafePrime>::from_u64(2).inverse()->into_value(), U64(9223372036318953474ull));
}

}  // namespace
