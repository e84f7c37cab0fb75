// The leaf messages: one unnamed field each, written as that field alone.
#include <gtest/gtest.h>

#include "protocols/all.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace {

using namespace protocols;
using protocols_test::bytes;
using protocols_test::hex;
using protocols_test::seven;

// Encodes the value, checks the separate size pass against the real length, then decodes and
// returns the result for the caller to compare. A failed decode returns `T{}`, so a caller
// comparing against a non-empty value fails there as well.
template <class T>
T round_trip(const T& value) {
  const auto encoded = serde::compact::encode(value);
  EXPECT_TRUE(encoded);
  EXPECT_EQ(serde::compact::encoded_size(value), encoded->size());
  std::size_t consumed = 0;
  auto decoded = serde::compact::decode<T>(*encoded, &consumed);
  EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().display());
  // Decoding must use up exactly what encoding wrote; a decoder that stopped early could still
  // return an equal value.
  EXPECT_EQ(consumed, encoded->size());
  return decoded ? *decoded : T{};
}

TEST(LeafMessages, EncodeAsTheirFieldAlone) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> encoded;
    const char* expected;
  };
  // 251 is the smallest count that no longer fits in one byte, so the prefix becomes the marker fb
  // followed by the count as a little-endian 16-bit number, fb 00.
  std::vector<math::EncodedModularNumber> many(251, seven());
  std::string many_hex = "fbfb00";
  for (int i = 0; i < 251; ++i) many_hex += hex(protocols_test::seven_hex);

  // The array has a fixed length, so it is written without a count: 32 equal bytes and nothing
  // before them.
  DiceStateMessage dice;
  dice.contents.fill(0xAB);

  // `expected` is a plain pointer, so `many_hex` must be complete before this table is built and
  // must stay unchanged while the table is in use.
  const Case cases[] = {
      {"empty mult", *serde::compact::encode(MultStateMessage{}), "00"},
      {"mult of one element", *serde::compact::encode(MultStateMessage{{seven()}}), "01 08 0700000000000000 00"},
      {"pub mult", *serde::compact::encode(PubMultStateMessage{{seven(), seven()}}),
       "02 08 0700000000000000 00 08 0700000000000000 00"},
      {"shamir", *serde::compact::encode(ShamirStateMessage{{seven()}}), "01 08 0700000000000000 00"},
      {"ran, byte form", *serde::compact::encode(BinaryExtRanStateMessage{{1, 2, 3}}), "03 010203"},
      {"ran, modular form", *serde::compact::encode(PrimeRanStateMessage{{seven()}}), "01 08 0700000000000000 00"},
      {"reveal, byte form", *serde::compact::encode(BinaryExtRevealStateMessage{{0xff}}), "01 ff"},
      {"reveal2q, both empty", *serde::compact::encode(Reveal2qStateMessage{}), "00 00"},
      {"dice", *serde::compact::encode(dice), "abababababababababababababababababababababababababababababababab"},
      {"251 elements", *serde::compact::encode(MultStateMessage{many}), many_hex.c_str()},
  };
  // Both sides pass through `hex`, which drops the blanks from the expected text and gives the two
  // the same spelling.
  for (const auto& c : cases) EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.name;
}

TEST(LeafMessages, RoundTripKeepsElementsInOrder) {
  // Each element carries its own length and modulus tag, so one list can mix widths; a decoder
  // assuming a common width would lose its place here.
  const math::EncodedModularNumber wide{std::vector<std::uint8_t>(32, 0x5A), math::EncodedModulo::U256SemiPrime};
  const math::EncodedModularNumber odd_length{{1, 2, 3}, math::EncodedModulo::U128SophiePrime};  // carried as is
  const MultStateMessage mult{{seven(), wide, odd_length, seven()}};
  EXPECT_EQ(round_trip(mult), mult);

  // The byte part of a two-part reveal is read after the modular part.
  const Reveal2qStateMessage reveal2q{{PrimeRevealStateMessage{{seven()}}, BinaryExtRevealStateMessage{{4, 5}}}};
  EXPECT_EQ(hex(*serde::compact::encode(reveal2q)), hex("01 08 0700000000000000 00 02 0405"));
  EXPECT_EQ(round_trip(reveal2q), reveal2q);

  DiceStateMessage dice;
  // The bytes run from 255 down to 224, all different, so a reversed or shifted copy cannot
  // compare equal.
  for (std::size_t i = 0; i < 32; ++i) dice.contents[i] = static_cast<std::uint8_t>(255 - i);
  EXPECT_EQ(serde::compact::encode(dice)->size(), 32u);
  EXPECT_EQ(round_trip(dice), dice);
}

TEST(LeafMessages, ShortOrOverclaimingInputFailsAtTheEndOfInput) {
  // `decode_text` puts the frame tag 00 in front of the body, so even the empty body below gets
  // past the tag and fails at the count.
  const std::string end = "decoding: io error: unexpected end of file";
  const auto mult = protocols_test::decode_text<MultStateMessage>;
  const auto byte_ran = protocols_test::decode_text<BinaryExtRanStateMessage>;
  const auto dice = protocols_test::decode_text<DiceStateMessage>;
  EXPECT_EQ(mult(""), end);                           // no count
  EXPECT_EQ(mult("02 08 0700000000000000 00"), end);  // one element of two
  EXPECT_EQ(mult("01 08 07000000"), end);             // inside an element
  EXPECT_EQ(mult("fd0000000001000000 010203"), end);  // claims 2^32 elements, holds three bytes
  EXPECT_EQ(mult("fcffffffff"), end);                 // claims 2^32-1, holds nothing
  EXPECT_EQ(byte_ran("fd0000000001000000 010203"), end);
  EXPECT_EQ(dice(std::string(62, '0')), end);  // 31 bytes
  EXPECT_EQ(dice(std::string(64, '0')), "decoded");
  // fe and ff are refused on the count's first byte, each with its own message, rather than as
  // input that ended too soon.
  EXPECT_EQ(mult("fe"), "decoding: Invalid value (u128 range): you may have a version or configuration disagreement?");
  EXPECT_EQ(mult("ff"), "decoding: byte 255 is reserved as an extension point; it should not be encoding anything");
  // The element's length and value are well formed; only the last byte, the modulus tag, is
  // outside 0 to 8.
  EXPECT_EQ(mult("01 08 0700000000000000 09"),
            "decoding: invalid value: integer `9`, expected variant index 0 <= i < 9");  // modulus tag
}

TEST(LeafMessages, LongerCountFormsAreAcceptedAndWrittenBackShortest) {
  // fb 03 00 spells the count 3 in the 16-bit form. Six bytes go in and four come out, since
  // encoding picks the one-byte form.
  const auto decoded = serde::compact::decode<BinaryExtRanStateMessage>(bytes("fb0300 010203"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (BinaryExtRanStateMessage{{1, 2, 3}}));
  EXPECT_EQ(hex(*serde::compact::encode(*decoded)), "03010203");
}

TEST(LeafMessages, DebugFormsWithholdValues) {
  EXPECT_EQ(MultStateMessage{}.debug(), "MultStateMessage([])");
  EXPECT_EQ((ShamirStateMessage{{seven(), seven()}}).debug(),
            "ShamirStateMessage([EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime }, EncodedModularNumber "
            "{ value: <8 bytes>, modulo: U64SafePrime }])");
  // The byte form and the modular form print under the same type name; only the content in the
  // parentheses tells them apart.
  EXPECT_EQ((BinaryExtRanStateMessage{{1}}).debug(), "RanStateMessage(<1 byte>)");
  EXPECT_EQ(DiceStateMessage{}.debug(), "DiceStateMessage(<32 bytes>)");
  EXPECT_EQ(Reveal2qStateMessage{}.debug(),
            "Reveal2qStateMessage((RevealStateMessage([]), RevealStateMessage(<0 bytes>)))");
}

}  // namespace
