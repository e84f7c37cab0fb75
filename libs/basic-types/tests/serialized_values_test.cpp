/*
 * Checks the byte layout of public and encoded values and what their reader accepts. Literal hex
 * fixes the layout for small values, while larger trees are encoded, decoded and encoded again,
 * with equal bytes standing in for equality of the values. Public numbers travel as decimal text,
 * whereas encoded numbers are a length, the bytes and a modulo tag. The reader enforces valid
 * indexes, sufficient input and a nesting limit, but does not compare element types with the
 * declared inner type.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_types/types/representations.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::BlobPrimitiveType;
using basic_types::EncodedOutputValue;
using basic_types::EncodedParticleValue;
using basic_types::EncodedUnitParticle;
using basic_types::PublicValue;
using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonUint;
using basic_types::QuonValueKind;

// Spaces are allowed here so that the cases can set the fields apart. What remains must be valid
// hex, since the result is dereferenced.
std::vector<std::uint8_t> bytes(std::string hex) {
  std::erase(hex, ' ');
  return *core::from_hex(hex);
}
// The width follows from the modulus. The small value sits in the first byte and the rest stay
// zero.
math::EncodedModularNumber number(std::uint8_t v, math::EncodedModulo m = math::EncodedModulo::U64SafePrime) {
  core::WipedBytes value(math::value_width(m), 0);
  value[0] = v;
  return {value, m};
}

TEST(PublicValues, WireExamples) {
  // A four-byte index and an eight-byte length come before the text: 2d 35 is "-5", two
  // characters.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(PublicValue::new_integer(QuonInt(-5)))),
            "00000000"
            "0200000000000000"
            "2d35");
  const auto array =
      PublicValue::new_array(QuonType::boolean(), {PublicValue::new_boolean(true), PublicValue::new_boolean(false)});
  // The inner type is written once before the count, and each element still repeats its own index,
  // which is why 02000000 appears three times.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(*array)),
            "0f000000"
            "02000000"
            "0200000000000000"
            "02000000"
            "01"
            "02000000"
            "00");
  // Zero is the one-character string "0"; unsigned integers never carry a sign.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(PublicValue::new_integer(QuonInt(0)))),
            "00000000"
            "0100000000000000"
            "30");
  const auto big = QuonUint::from_integer(basic_types::BigInt("123456789012345678901234567890"));
  // The number exceeds 64 bits, which the decimal text carries without loss: 1e is 30, the count
  // of its digits.
  EXPECT_EQ(*serde::compact::encode(PublicValue::new_unsigned_integer(*big)),
            bytes("01 1e 313233343536373839303132333435363738393031323334353637383930"));
  // A negative number gives no value instead of being converted to an unsigned one.
  EXPECT_FALSE(QuonUint::from_integer(basic_types::BigInt(-1)));
  // A map of public values, as a compute request carries them.
  std::map<std::string, PublicValue> vars{{"a", PublicValue::new_boolean(true)}};
  // The map is a count followed by its entries, each key as a length and its text, here 61 for
  // "a", and then the value in its usual form.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(vars)),
            "0100000000000000"
            "0100000000000000"
            "61"
            "02000000"
            "01");
}

TEST(EncodedValues, EveryIndexIsOneByteCompactAndFourFixed) {
  for (std::uint8_t i = 0; i < 15; ++i) {
    EncodedOutputValue v;
    // Index 8 is SecretBlob, whose payload is a list of elements plus a size, so it is built
    // directly. The other leaves can be made from a single number and their type.
    if (i == 8) {
      v = EncodedOutputValue::new_secret_blob({{}, 0});
    } else {
      v = *EncodedOutputValue::from_underlying_values({number(1)}, *QuonType::leaf(static_cast<QuonValueKind>(i)));
    }
    const auto compact = *serde::compact::encode(v);
    const auto fixed = *serde::fixed::encode(v);
    EXPECT_EQ(compact[0], i);
    EXPECT_EQ(fixed[0], i);
    // Zero in the three bytes after the index shows that it is written as four little-endian
    // bytes.
    EXPECT_EQ(fixed[1] | fixed[2] | fixed[3], 0);
    const auto back = serde::compact::decode<EncodedOutputValue>(compact);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->to_type(), v.to_type());
    // Encoding the decoded value again checks the payload too, which comparing types alone would
    // not.
    EXPECT_EQ(*serde::compact::encode(*back), compact);
  }
  const auto tuple = EncodedOutputValue::new_tuple(EncodedOutputValue::new_integer(number(1)),
                                                   EncodedOutputValue::new_integer(number(2)));
  // Tuples have index 16 and need two halves, so they are checked outside the loop over leaves.
  EXPECT_EQ((*serde::compact::encode(tuple))[0], 0x10);
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(tuple)).substr(0, 8), "10000000");
}

TEST(EncodedValues, NestedValuesRoundTrip) {
  // An array of tuples of arrays, depth first, left before right.
  auto element = [](std::uint8_t base) {
    auto inner = EncodedParticleValue::new_array(
        QuonType::shamir_particle_integer(), {EncodedParticleValue::new_shamir_particle_integer({number(base)}),
                                              EncodedParticleValue::new_shamir_particle_integer({number(base + 1)})});
    // Each element holds three numbers in a row, base and base + 1 in the array and base + 2 in
    // the blob, so a value found later tells where it came from.
    return EncodedParticleValue::new_tuple(
        std::move(*inner), EncodedParticleValue::new_secret_blob({{EncodedUnitParticle{number(base + 2)}}, 7}));
  };
  // Must describe the elements exactly, including the inner size of 2, or new_array would refuse
  // them.
  const QuonType element_type =
      QuonType::new_tuple(QuonType::new_array(QuonType::shamir_particle_integer(), 2), QuonType::secret_blob());
  const auto value = *EncodedParticleValue::new_array(element_type, {element(10), element(20)});
  const auto compact = *serde::compact::encode(value);
  const auto fixed = *serde::fixed::encode(value);
  // After 0f comes the element type: 10 for the tuple, 0f 0c 02 for its array of two particles and
  // 08 for the blob. Then 02 counts the elements, and the first one starts with 10, 0f, its inner
  // type 0c and its own count 02.
  EXPECT_EQ(core::to_hex(compact).substr(0, 22),
            "0f"
            "10"
            "0f0c02"
            "08"
            "02"
            "10"
            "0f"
            "0c"
            "02");
  const auto back = serde::compact::decode<EncodedParticleValue>(compact);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->to_type(), value.to_type());
  EXPECT_EQ(*serde::compact::encode(*back), compact);
  EXPECT_EQ(*serde::fixed::encode(*back), fixed);
  // Flattening consumes the value, so it runs on a copy and back stays usable for the checks
  // below.
  const auto elements = EncodedParticleValue(*back).into_underlying_values();
  ASSERT_EQ(elements.size(), 6u);
  // The order is 10, 11, 12, 20, 21, 22, so position 2 is the first element's blob and position 5
  // the second's.
  EXPECT_EQ(elements[2].number, number(12));
  EXPECT_EQ(elements[5].number, number(22));
  EXPECT_EQ(back->as_array()->values[1].as_tuple()->right().get_if<QuonValueKind::SecretBlob>()->unencoded_size, 7u);
  // An encoded-output value with the same tree reads the same bytes.
  const auto as_output = serde::compact::decode<EncodedOutputValue>(compact);
  ASSERT_TRUE(as_output);
  EXPECT_EQ(as_output->to_type(), value.to_type());
}

TEST(EncodedValues, ReaderChecksStructureOnly) {
  // Array with no elements: index, inner type, zero length.
  const auto empty = *EncodedOutputValue::new_array(QuonType::secret_integer(), {});
  // The inner type is written even without elements, so the type of an empty array survives the
  // round trip.
  EXPECT_EQ(core::to_hex(*serde::compact::encode(empty)), "0f0300");
  const auto back = serde::compact::decode<EncodedOutputValue>(bytes("0f0300"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->as_array()->values.empty());
  // Elements of another type than inner_type, or arrays of another size, are read without error.
  const auto mixed = serde::compact::decode<EncodedOutputValue>(bytes("0f 03 01 02 08 01000000000000000 0"));
  ASSERT_TRUE(mixed) << mixed.error().display();
  // The array declares SecretInteger (03), yet its only element has index 02 and is kept as a
  // Boolean: the element's own index decides its kind.
  EXPECT_EQ(mixed->as_array()->values[0].discriminant(), QuonValueKind::Boolean);
  const auto sizes = serde::compact::decode<EncodedOutputValue>(bytes("0f 0f0305 01 0f 03 00"));
  ASSERT_TRUE(sizes) << sizes.error().display();
  // The type is reported from the declared inner type, an array of 5, although the one element
  // read is an empty array.
  EXPECT_EQ(sizes->to_type(), QuonType::new_array(QuonType::new_array(QuonType::secret_integer(), 5), 1));
}

TEST(EncodedValues, ReaderRefusals) {
  struct Case {
    std::string hex;
    std::string error;
  };
  // Index 17 is refused at the top, as an element and as an inner type. In the truncated row the
  // left number announces eight bytes and only one follows. The huge count is 2^63 - 1.
  const std::vector<Case> cases{
      {"11", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"0f 03 01 11", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"0f 11", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"10 00 08 01", "io error: unexpected end of file"},
      // A count larger than the remaining input fails before anything is allocated.
      {"0f 03 fd ffffffffffffff7f 00", "io error: unexpected end of file"},
      {"fe", "Invalid value (u128 range): you may have a version or configuration disagreement?"},
  };
  for (const auto& c : cases) {
    const auto r = serde::compact::decode<EncodedOutputValue>(bytes(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().display(), c.error) << c.hex;
  }
  // Deep nesting is refused rather than exhausting the stack.
  std::vector<std::uint8_t> deep(200000, 0x10);
  const auto r = serde::compact::decode<EncodedOutputValue>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "nesting depth limit exceeded");
}

TEST(EncodedValues, CompactSizeLimitBindsWriting) {
  std::vector<EncodedOutputValue> many;
  for (int i = 0; i < 100; ++i) many.push_back(EncodedOutputValue::new_secret_integer(number(1)));
  const auto v = *EncodedOutputValue::new_array(QuonType::secret_integer(), std::move(many));
  const auto size = *serde::compact::encoded_size(v);
  // The header takes 3 bytes: index, inner type and the count 100. Each element takes 11: its
  // index, the length 8, eight value bytes and the tag, so the total is 1103.
  EXPECT_EQ(size, 3u + 100 * 11);
  // The limit is inclusive: 1102 is refused and exactly 1103 is enough.
  EXPECT_FALSE(serde::compact::encode(v, size - 1));
  EXPECT_EQ(serde::compact::encode(v, size - 1).error().display(), "the size limit has been reached");
  EXPECT_TRUE(serde::compact::encode(v, size));
}

}  // namespace
