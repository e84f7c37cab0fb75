/*
 * Checks how modular numbers are stored in encoded form, tagged with their modulus, and how a tree
 * of them is flattened and rebuilt. The first test covers single numbers, including the decode
 * errors. The second takes an array secret apart into its numbers, decodes them, and uses the type
 * saved beforehand to build a share tree of the same shape.
 */
#include <gtest/gtest.h>

#include "basic_types/types/encoded_secret.hpp"
#include "basic_types/types/representations.hpp"
#include "core/hex.hpp"

namespace {

using basic_types::EncodedSecret;
using basic_types::EncodedUnitSecret;
using basic_types::QuonType;
using basic_types::QuonValue;
using math::ModularDecodingError;
using math::ModularNumber;
using math::U128SafePrime;
using math::U64SafePrime;

TEST(EncodedUnitSecret, EncodeAndDecode) {
  const auto five = EncodedUnitSecret::encode(ModularNumber<U64SafePrime>::from_u64(5));
  // The value is stored little-endian in the full width of its modulus, 8 bytes here and 16 for
  // the 128-bit prime below.
  EXPECT_EQ(core::to_hex(five.number.value), "0500000000000000");
  EXPECT_EQ(five.number.modulo, math::EncodedModulo::U64SafePrime);
  EXPECT_EQ(*five.decode<U64SafePrime>(), ModularNumber<U64SafePrime>::from_u64(5));
  EXPECT_EQ(five.decode<U128SafePrime>().error(), ModularDecodingError::modulo_mismatch());
  // The modulus tag matches but one byte is lacking, so this reaches the length check and not the
  // mismatch error above.
  EncodedUnitSecret short_value{{{1, 2, 3, 4, 5, 6, 7}, math::EncodedModulo::U64SafePrime}};
  EXPECT_EQ(short_value.decode<U64SafePrime>().error(), ModularDecodingError::value_length());
  const auto wide = EncodedUnitSecret::encode(ModularNumber<U128SafePrime>::from_u64(1));
  EXPECT_EQ(wide.number.value.size(), 16u);
  EXPECT_EQ(wide.number.modulo, math::EncodedModulo::U128SafePrime);
  EXPECT_EQ(five.debug(), "EncodedUnitSecret(EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime })");
}

TEST(EncodedUnitSecret, ValuesAndShareRebuilds) {
  // An encoded secret tree, taken apart and rebuilt over modular numbers of the same shape.
  std::vector<EncodedSecret> elements;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    elements.push_back(
        EncodedSecret::new_secret_integer(EncodedUnitSecret::encode(ModularNumber<U64SafePrime>::from_u64(i))));
  }
  const auto secret = *EncodedSecret::new_array(QuonType::secret_integer(), std::move(elements));
  EXPECT_EQ(secret.debug().find("05"), std::string::npos);
  // The flat list of numbers carries no structure, so the type has to be kept to rebuild from it.
  const QuonType type = secret.to_type();
  std::vector<ModularNumber<U64SafePrime>> numbers;
  // Flattening consumes its object, so it runs on a temporary copy. The numbers come out in
  // element order.
  for (auto& e : EncodedSecret(secret).into_underlying_values()) numbers.push_back(*e.decode<U64SafePrime>());
  using Shares = QuonValue<basic_types::OutputShareTypes<U64SafePrime>>;
  const auto shares = Shares::from_underlying_values(std::move(numbers), type);
  ASSERT_TRUE(shares);
  EXPECT_EQ(shares->to_type(), type);
  // get_if gives a pointer, and [0] reads what it points to. Index 2 holds the third number, 3.
  EXPECT_EQ(shares->as_array()->values[2].get_if<basic_types::QuonValueKind::SecretInteger>()[0],
            ModularNumber<U64SafePrime>::from_u64(3));
}

}  // namespace
