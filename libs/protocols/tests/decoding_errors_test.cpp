// What decoding refuses, with the codec's exact texts.
#include <gtest/gtest.h>

#include <string>

#include "protocols/all.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace {

using namespace protocols;
using protocols_test::bytes;
using protocols_test::decode_text;
using protocols_test::hex;
using protocols_test::seven;

struct Enumeration {
  std::string_view name;
  std::size_t variant_count;
  std::string (*decode)(std::string_view body);
};

template <class T>
Enumeration enumeration() {
  return {T::name, T::variant_count, &decode_text<T>};
}

// Every enumeration with the variant count its wire form has.
const std::pair<Enumeration, std::size_t> all_enumerations[] = {
    {enumeration<Ran2qStateMessage>(), 2},
    {enumeration<AlphaStateMessage>(), 1},
    {enumeration<ExpStateMessage>(), 3},
    {enumeration<LambdaStateMessage>(), 5},
    {enumeration<InvRanStateMessage>(), 3},
    {enumeration<RanBitStateMessage>(), 3},
    {enumeration<RanBitwiseStateMessage>(), 4},
    {enumeration<RanQuaternaryStateMessage>(), 2},
    {enumeration<PrepCompareStateMessage>(), 6},
    {enumeration<CompareStateMessage>(), 3},
    {enumeration<PrepPrefixMultStateMessage>(), 2},
    {enumeration<PublicOutputEqualityStateMessage>(), 1},
    {enumeration<PrepPublicOutputEqualityStateMessage>(), 2},
    {enumeration<PrivateOutputEqualityStateMessage>(), 2},
    {enumeration<PrepPrivateOutputEqualityStateMessage>(), 2},
    {enumeration<PolyEvalStateMessage>(), 1},
    {enumeration<PrepPolyEvalStateMessage>(), 3},
    {enumeration<IfElseStateMessage>(), 1},
    {enumeration<ShareToParticleStateMessage>(), 1},
    {enumeration<PrepShareToParticleStateMessage>(), 2},
    {enumeration<PrepModuloStateMessage>(), 2},
    {enumeration<ModuloStateMessage>(), 3},
    {enumeration<PrepModulo2mStateMessage>(), 2},
    {enumeration<Modulo2mStateMessage>(), 2},
    {enumeration<ModuloIntegerSecretDivisorStateMessage>(), 2},
    {enumeration<DivisionIntegerPublicDivisorStateMessage>(), 1},
    {enumeration<PrepDivisionIntegerSecretStateMessage>(), 3},
    {enumeration<DivisionIntegerSecretDivisorStateMessage>(), 10},
    {enumeration<TruncPrStateMessage>(), 1},
    {enumeration<PrepTruncPrStateMessage>(), 1},
    {enumeration<MultTruncStateMessage>(), 2},
};

TEST(DecodingErrors, AnIndexPastTheLastVariantNamesTheVariantCount) {
  EXPECT_EQ(std::size(all_enumerations), 31u);
  for (const auto& [e, count] : all_enumerations) {
    SCOPED_TRACE(std::string(e.name));
    EXPECT_EQ(e.variant_count, count);
    const std::string expected = "decoding: invalid value: integer `" + std::to_string(count) +
                                 "`, expected variant index 0 <= i < " + std::to_string(count);
    const std::string index = hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(count)});
    EXPECT_EQ(e.decode(index), expected);
    EXPECT_EQ(e.decode("fb" + index + "00"), expected);  // the longer form names the same index
    EXPECT_EQ(e.decode("fa"),
              "decoding: invalid value: integer `250`, expected variant index 0 <= i < " + std::to_string(count));
    // Not an index at all.
    EXPECT_EQ(e.decode(""), "decoding: io error: unexpected end of file");
    EXPECT_EQ(e.decode("fb00"), "decoding: io error: unexpected end of file");
    EXPECT_EQ(e.decode("fd0000000001000000"), "decoding: Invalid u32 4294967296: you may have a version disagreement?");
    EXPECT_EQ(e.decode("fe"),
              "decoding: Invalid value (u128 range): you may have a version or configuration disagreement?");
    EXPECT_EQ(e.decode("ff"),
              "decoding: byte 255 is reserved as an extension point; it should not be encoding anything");
    // Every valid index with nothing after it: the payload is missing.
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(e.decode(hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)})),
                "decoding: io error: unexpected end of file")
          << "index " << i;
    }
  }
}

TEST(DecodingErrors, ANestedFailurePassesUpUnchanged) {
  struct Case {
    std::string (*decode)(std::string_view);
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {decode_text<ModuloIntegerSecretDivisorStateMessage>, "00 0a",
       "decoding: invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {decode_text<ModuloIntegerSecretDivisorStateMessage>, "00 06 02",
       "decoding: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {decode_text<LambdaStateMessage>, "00 00 02",
       "decoding: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {decode_text<PrepCompareStateMessage>, "01 00 00 03",
       "decoding: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {decode_text<ExpStateMessage>, "02 00 fd0000000001000000",
       "decoding: Invalid u32 4294967296: you may have a version disagreement?"},
      {decode_text<PrepPolyEvalStateMessage>, "01 00 fe",
       "decoding: Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {decode_text<DivisionIntegerSecretDivisorStateMessage>, "04 00 00 fd0000000001000000",
       "decoding: Invalid u32 4294967296: you may have a version disagreement?"},
      {decode_text<DivisionIntegerSecretDivisorStateMessage>, "04 00 00",  // the number is missing
       "decoding: io error: unexpected end of file"},
      {decode_text<AlphaStateMessage>, "00 00 01 08 0700000000000000 0c",
       "decoding: invalid value: integer `12`, expected variant index 0 <= i < 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.error) << c.body;
}

// A deep value whose every proper prefix must fail with the end-of-input error.
template <class T>
void expect_every_prefix_fails(const T& value) {
  const auto encoded = *serde::compact::encode(value);
  for (std::size_t n = 0; n < encoded.size(); ++n) {
    std::vector<std::uint8_t> frame{0};
    frame.insert(frame.end(), encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(n));
    const auto r = serde::frame::decode<T>(frame);
    ASSERT_FALSE(r) << T::name << " prefix of " << n << " bytes";
    EXPECT_EQ(r.error().display(), "decoding: io error: unexpected end of file") << T::name << " prefix " << n;
  }
  std::vector<std::uint8_t> frame{0};
  frame.insert(frame.end(), encoded.begin(), encoded.end());
  EXPECT_EQ(*serde::frame::decode<T>(frame), value);
}

TEST(DecodingErrors, TruncatedBodiesFailAtEveryLength) {
  const MultStateMessage two{{seven(), seven()}};
  expect_every_prefix_fails(ModuloIntegerSecretDivisorStateMessage::make<"DivisionSecret">(
      DivisionIntegerSecretDivisorStateMessage::make<"MultTrunc">(
          MultTruncStateMessage::make<"Trunc">(TruncPrStateMessage::make<"Reveal">(PrimeRevealStateMessage{{seven()}})),
          70000u)));
  expect_every_prefix_fails(LambdaStateMessage::make<"PassiveExp">(ExpStateMessage::make<"Mult">(two, 300u)));
  expect_every_prefix_fails(LambdaStateMessage::make<"Dice">(DiceStateMessage{}));
  expect_every_prefix_fails(LambdaStateMessage::make<"Reveal2q">(
      Reveal2qStateMessage{{PrimeRevealStateMessage{{seven()}}, BinaryExtRevealStateMessage{{1, 2}}}}));
  expect_every_prefix_fails(AlphaStateMessage::make<"Ran2q">(
      Ran2qStateMessage::make<"BinaryExtRan">(BinaryExtRanStateMessage{std::vector<std::uint8_t>(300, 7)})));
  expect_every_prefix_fails(PrepCompareStateMessage::make<"RanQuaternary">(
      RanQuaternaryStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"RanBit">(
          RanBitStateMessage::make<"PubMult">(PubMultStateMessage{{seven()}})))));
}

// Decodes a body and encodes the value again: the bytes written, or the error's text.
template <class T>
std::string reencode(std::string_view body) {
  auto v = serde::compact::decode<T>(bytes(body));
  return v ? hex(*serde::compact::encode(*v)) : v.error().display();
}

TEST(DecodingErrors, LongerIndexFormsSelectTheSameVariantAndEncodeBackShortest) {
  struct Case {
    std::string (*reencode)(std::string_view);
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {reencode<DivisionIntegerSecretDivisorStateMessage>, "fb0400 00 00 fb0500", "04000005"},
      {reencode<PrepCompareStateMessage>, "fb0400 fc01000000 00", "040100"},
      {reencode<RanBitStateMessage>, "fb0100 00", "0100"},
      {reencode<AlphaStateMessage>, "fd0000000000000000 fb0100 fb0200 0102", "0001020102"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reencode(c.input), c.output) << c.input;
}

}  // namespace
