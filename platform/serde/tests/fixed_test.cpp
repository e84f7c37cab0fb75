/*
 * Pins down the fixed-width encoding, in which a number takes the full size of its type whatever
 * its value. Hex texts fix the bytes of each kind of value, and a small struct with a UUID and an
 * integer shows how fields follow one another. The remaining tests cover trailing bytes, truncated
 * input, a variant index out of range and wrong UUID lengths.
 */
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

#include "serde/serde.hpp"
#include "test_support.hpp"

namespace fixed_test {

using serde_test::bytes;
using serde_test::hex;

struct Unit {};
struct Keyed {
  boost::uuids::uuid id;
  std::uint64_t n = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(id, n);
  }
};

// All sixteen bytes differ, so a change in their order cannot go unnoticed.
const boost::uuids::uuid kUuid = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");

TEST(FixedWidth, ReproducesTheByteForms) {
  // Lengths and counts take eight bytes even when they are zero.
  EXPECT_EQ(hex(*serde::fixed::encode(std::vector<std::uint32_t>{})), "0000000000000000");
  EXPECT_EQ(hex(*serde::fixed::encode(std::string())), "0000000000000000");
  EXPECT_EQ(hex(*serde::fixed::encode(std::map<std::uint8_t, std::uint8_t>{})), "0000000000000000");
  EXPECT_EQ(hex(*serde::fixed::encode(std::string("abc"))), "0300000000000000616263");
  // The tag of an optional is one byte, whereas the variant index further down takes four.
  EXPECT_EQ(hex(*serde::fixed::encode(std::optional<std::uint8_t>{})), "00");
  EXPECT_EQ(hex(*serde::fixed::encode(std::optional<std::uint8_t>{7})), "0107");
  EXPECT_EQ(hex(*serde::fixed::encode(std::uint64_t{1})), "0100000000000000");
  EXPECT_EQ(hex(*serde::fixed::encode(std::uint32_t{1})), "01000000");
  EXPECT_EQ(hex(*serde::fixed::encode(true)), "01");
  EXPECT_EQ(hex(*serde::fixed::encode(std::variant<Unit, Unit, Unit>{std::in_place_index<2>})), "02000000");
  // A UUID is written like a byte string, with its length 16 (0x10) in front.
  EXPECT_EQ(hex(*serde::fixed::encode(kUuid)),
            "1000000000000000"
            "00112233445566778899aabbccddeeff");
  const auto keyed = *serde::fixed::encode(Keyed{kUuid, 5});
  // 8 bytes of length, 16 of UUID and 8 of integer.
  EXPECT_EQ(keyed.size(), 32u);
  EXPECT_EQ(hex(keyed),
            "1000000000000000"
            "00112233445566778899aabbccddeeff"
            "0500000000000000");
  // Signed numbers are plain two's complement here, without zigzag: -2 is 0xfffffffe, low byte
  // first.
  EXPECT_EQ(hex(*serde::fixed::encode(std::int32_t{-2})), "feffffff");
}

TEST(FixedWidth, DecodesWithTrailingBytesAndRefusesEveryStrictPrefix) {
  const Keyed value{kUuid, 0x0102030405060708};
  auto encoded = *serde::fixed::encode(value);
  encoded.push_back(0xAA);
  auto decoded = serde::fixed::decode<Keyed>(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->id, kUuid);
  EXPECT_EQ(decoded->n, value.n);
  // The extra byte has to go first, or the loop would reach the complete 32-byte value, which
  // decodes.
  encoded.pop_back();
  for (std::size_t n = 0; n < encoded.size(); ++n)
    EXPECT_FALSE(serde::fixed::decode<Keyed>(std::span(encoded).first(n))) << n;
  EXPECT_EQ(*serde::fixed::decode<std::int32_t>(bytes("feffffff")), -2);
}

TEST(FixedWidth, RefusesAVariantIndexOnePastTheLast) {
  EXPECT_EQ((serde::fixed::decode<std::variant<Unit, Unit, Unit>>(bytes("03000000")).error().display()),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

TEST(FixedWidth, RefusesAUuidOfTheWrongLength) {
  struct Case {
    std::string hex;
    std::string error;
  };
  // The first two rows declare 15 and 17 bytes but supply one, and the error still names the
  // length, so the length is judged before the body is read.
  const std::vector<Case> cases = {
      {"0f00000000000000"
       "00",
       "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
      {"1100000000000000"
       "00",
       "UUID parsing failed: invalid length: expected 16 bytes, found 17"},
      {"0000000000000000", "UUID parsing failed: invalid length: expected 16 bytes, found 0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(serde::fixed::decode<boost::uuids::uuid>(bytes(c.hex)).error().display(), c.error) << c.hex;
}

}  // namespace fixed_test
