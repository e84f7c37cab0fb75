// Wire records of numbers and ring tuples: their bytes in both encodings, reading back, decoding
// into numbers with the exact error texts, dispatch by tag, and ring tuples to factors mod 2p.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.hpp"
#include "math/modular/decoding.hpp"
#include "math/ring/ring_tuple.hpp"
#include "serde/serde.hpp"

namespace {

using namespace math;
using Bytes = core::WipedBytes;

// The argument must be well-formed hex, because the result of from_hex is dereferenced without a
// check. The bytes are then copied into the container that the records take.
Bytes unhex(const char* s) {
  const auto v = *core::from_hex(s);
  return Bytes(v.begin(), v.end());
}

TEST(EncodedRecords, BytesInTheCompactAndFixedEncodings) {
  const EncodedModularNumber five{unhex("0500000000000000"), EncodedModulo::U64SafePrime};
  // Compact form: one length byte 08, the eight value bytes with the lowest first, then the tag
  // 00.
  EXPECT_EQ(core::to_hex(*serde::compact::encode(five)), "08050000000000000000");
  // A ring tuple adds no framing of its own. Its last byte, 2a, directly follows the bytes of the
  // number.
  EXPECT_EQ(core::to_hex(*serde::compact::encode(EncodedRingTuple{five, 0x2a})), "080500000000000000002a");
  const EncodedRingTuple seven{{unhex("0100000000000000"), EncodedModulo::U64SophiePrime}, 7};
  EXPECT_EQ(core::to_hex(*serde::compact::encode(seven)), "0801000000000000000107");
  const EncodedModularNumber one{unhex("0100000000000000"), EncodedModulo::U64SafePrime};
  // The fixed form spends 8 bytes on the length, 8 on this value and 4 on the tag, 20 in total,
  // where the compact form needs 10.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(one)), "0800000000000000010000000000000000000000");
  const auto wide = ModularNumber<U256SophiePrime>::one().encode();
  // 34 is one length byte, 32 value bytes and one tag byte: a small value such as 1 is still
  // written at full width.
  EXPECT_EQ(serde::compact::encode(wide)->size(), 34u);
  EXPECT_EQ(core::to_hex(*serde::compact::encode(EncodedModulo::U256SemiPrime)), "08");
}

TEST(EncodedRecords, ReadBackAcceptsValueLengthsUpTo32AndOnlyNineTags) {
  for (std::uint8_t index = 0; index < 9; ++index) {
    // A zero length followed by a tag. An empty value fits none of the moduli, yet it reads back,
    // since the length is matched to the modulus in decode() and not while reading.
    const Bytes body = {0x00, index};
    const auto read = serde::compact::decode<EncodedModularNumber>(body);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(static_cast<int>(read->modulo), index);
    EXPECT_EQ(variant_name(read->modulo), debug(static_cast<EncodedModulo>(index)));
  }
  // 9 is the first index past the last tag, so this pins the upper edge of the accepted range.
  const auto bad = serde::compact::decode<EncodedModularNumber>(Bytes{0x00, 0x09});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid value: integer `9`, expected variant index 0 <= i < 9");

  // 17 bytes is one more than a 128-bit number needs. The record must survive the round trip
  // unchanged, and the wrong length shows up when the value is decoded as a number.
  const EncodedRingTuple odd{{Bytes(17, 0xab), EncodedModulo::U128SophiePrime}, 0xff};
  const auto back = serde::fixed::decode<EncodedRingTuple>(*serde::fixed::encode(odd));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, odd);
  EXPECT_EQ(back->prime_element.decode<U128SophiePrime>().error(), ModularDecodingError::value_length());

  // The value bytes live inside the record: up to 32 are read back, a longer length is refused.
  for (const std::size_t n : {32u, 33u, 250u}) {
    // Builds the record by hand: the length n in one byte, n filler bytes, then a tag. Even 250
    // still fits in the single length byte.
    Bytes body{static_cast<std::uint8_t>(n)};
    // Appends after the length byte, which stays in place. The added n + 1 bytes are the value and
    // a slot for the tag.
    body.resize(1 + n + 1, 0x5a);
    // Replaces the last filler byte with a valid tag, so that a refusal can come from the length
    // alone.
    body.back() = 0x06;
    const auto read = serde::compact::decode<EncodedModularNumber>(body);
    if (n <= max_value_width) {
      ASSERT_TRUE(read.has_value()) << n;
      EXPECT_EQ(read->value, EncodedModularNumber::Bytes(Bytes(n, 0x5a)));
      // Encoding what was read must give back the exact input, so a length has one accepted
      // spelling here.
      EXPECT_EQ(*serde::compact::encode(*read), std::vector<std::uint8_t>(body.begin(), body.end()));
    } else {
      ASSERT_FALSE(read.has_value()) << n;
      EXPECT_EQ(read.error().display(), "invalid length " + std::to_string(n) + ", expected at most 32 bytes");
    }
  }

  // A missing element is truncated input: nothing partial comes back.
  EXPECT_FALSE(serde::compact::decode<EncodedModularNumber>(unhex("080500000000000000")).has_value());
  // The number inside is complete, but the byte for binary_ext_element is absent.
  EXPECT_FALSE(serde::compact::decode<EncodedRingTuple>(unhex("08050000000000000000")).has_value());
}

// Vectors of numbers and ring tuples are written and read in runs: the bytes must be the count
// followed by each element's own bytes, in both encodings, for every tag and value length.
template <class Format, class T>
void expect_vector_is_its_elements(const std::vector<T>& values) {
  // The count goes through the same format as the elements, as a 64-bit integer, so its width also
  // follows Compact or Fixed.
  std::vector<std::uint8_t> expected = *serde::encode<Format>(std::uint64_t{values.size()});
  for (const T& v : values) {
    const auto one = *serde::encode<Format>(v);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(*serde::encode<Format>(values), expected);
  // The predicted size has to match the bytes really produced, or a buffer sized from it would not
  // fit.
  EXPECT_EQ(*serde::encoded_size<Format>(values), expected.size());
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument in two.
  EXPECT_EQ((*serde::decode<Format, std::vector<T>>(expected)), values);
}

TEST(EncodedRecords, VectorsAreTheirElementsInBothEncodings) {
  std::vector<EncodedModularNumber> numbers;
  std::vector<EncodedRingTuple> tuples;
  // 300 elements run through value lengths 0 to 32 and tags 0 to 8 several times over, and the
  // count itself no longer fits in one byte.
  for (std::size_t i = 0; i < 300; ++i) {
    const Bytes value(i % 33, static_cast<std::uint8_t>(i));
    numbers.emplace_back(value, static_cast<EncodedModulo>(i % 9));
    // The subtraction is unsigned and wraps once i passes 255. At i = 256 the cast keeps the low
    // byte, 255, so the byte sequence simply starts again.
    tuples.push_back({numbers.back(), static_cast<std::uint8_t>(255 - i)});
  }
  expect_vector_is_its_elements<serde::Compact>(numbers);
  expect_vector_is_its_elements<serde::Fixed>(numbers);
  expect_vector_is_its_elements<serde::Compact>(tuples);
  expect_vector_is_its_elements<serde::Fixed>(tuples);
}

// The wire records print the size of their secret parts, while a decoded ModularNumber prints its
// value and modulus in decimal. Code that logs has to know which of the two it holds.
TEST(EncodedRecords, DebugFormsShowTheModulusButNotTheValue) {
  const EncodedRingTuple t{{unhex("0500000000000000"), EncodedModulo::U64SophiePrime}, 0x2a};
  EXPECT_EQ(t.debug(),
            "EncodedRingTuple { prime_element: EncodedModularNumber { value: <8 bytes>, modulo: U64SophiePrime }, "
            "binary_ext_element: <1 byte> }");
  EXPECT_EQ(ModularNumber<U64SafePrime>::from_u64(5).debug(), "5 mod 18446744072637906947");
  EXPECT_EQ(ModularNumber<U64SafePrime>::zero().debug(), "0 mod 18446744072637906947");
}

TEST(Decoding, ChecksTheTagFirstThenTheLengthAndReducesTheValue) {
  struct Case {
    const char* bytes;
    EncodedModulo tag;
    const char* expect;  // canonical value in hex, or the error text
  };
  // The byte strings are little-endian: 020020c0ffffffff is the number 0xffffffffc0200002, one
  // below the modulus, and so comes back unreduced.
  const Case cases[] = {
      {"0500000000000000", EncodedModulo::U64SafePrime, "0x5"},
      {"ffffffffffffffff", EncodedModulo::U64SafePrime, "0x3fdffffc"},  // 2^64 − 1 mod m = 1071644668
      {"030020c0ffffffff", EncodedModulo::U64SafePrime, "0x0"},         // m itself
      {"020020c0ffffffff", EncodedModulo::U64SafePrime, "0xffffffffc0200002"},
      {"", EncodedModulo::U64SafePrime, "invalid value length"},
      {"01020304050607", EncodedModulo::U64SafePrime, "invalid value length"},
      {"010203040506070809", EncodedModulo::U64SafePrime, "invalid value length"},
      {"0500000000000000", EncodedModulo::U64SophiePrime, "modulo mismatch"},
      {"05", EncodedModulo::U64SophiePrime, "modulo mismatch"},  // the tag is tested first
      {"0500000000000000", EncodedModulo::U128SafePrime, "modulo mismatch"},
  };
  for (const auto& c : cases) {
    const EncodedModularNumber e{unhex(c.bytes), c.tag};
    const auto d = e.decode<U64SafePrime>();
    // One column serves both outcomes. A number starts with 0x and an error text does not, so a
    // success cannot pass for an expected failure.
    EXPECT_EQ(d ? to_hex_string(d->into_value()) : d.error().display(), c.expect) << c.bytes;
  }
  // The modulus written at its full 32 bytes passes the length check and must then reduce to zero.
  const auto m256 = U256SafePrime::modulus.to_le_bytes();
  const EncodedModularNumber at_modulus{core::WipedBytes(m256.begin(), m256.end()), EncodedModulo::U256SafePrime};
  EXPECT_TRUE(at_modulus.decode<U256SafePrime>()->is_zero());
}

TEST(Decoding, EncodeGivesTheFullWidthAndRoundTrips) {
  EXPECT_EQ(ModularNumber<U128SafePrime>::one().encode(),
            (EncodedModularNumber{unhex("01000000000000000000000000000000"), EncodedModulo::U128SafePrime}));
  // 0 − 1 wraps to m − 1, whose lowest byte is 02 where that of m is 03.
  EXPECT_EQ(core::to_hex(ModularNumber<U64SafePrime>::zero().sub(ModularNumber<U64SafePrime>::one()).encode().value),
            "020020c0ffffffff");
  const auto e = ModularNumber<U256SafePrime>::one().encode();
  EXPECT_EQ(e.value.size(), 32u);
  EXPECT_EQ(e.modulo, EncodedModulo::U256SafePrime);
}

TEST(Decoding, ErrorForms) {
  EXPECT_EQ(ModularDecodingError::modulo_mismatch().debug(), "ModuloMismatch");
  EXPECT_EQ(ModularDecodingError::value_length().debug(), "ValueLength");
  // The quotes in the text show the difference between the forms: display() and cause() pass them
  // through, while debug() wraps the text in quotes and escapes the inner ones.
  const auto u = ModularDecodingError::unimplemented("signed \"blob\"");
  EXPECT_EQ(u.display(), "not implemented: signed \"blob\"");
  EXPECT_EQ(u.debug(), "Unimplemented(\"signed \\\"blob\\\"\")");
  EXPECT_EQ(u.cause(), "signed \"blob\"");
  EXPECT_FALSE(ModularDecodingError::value_length().cause().has_value());
  EXPECT_EQ(NotSafePrime{}.display(), "not a safe prime");
  EXPECT_EQ(NotSafePrime{}.debug(), "NotSafePrime");
}

TEST(Dispatch, ReadsEveryTagAsItsSignedView) {
  // 2p − 1 over U256SemiPrime is −1; p is +p; p + 1 is −(p − 1).
  const auto minus_one = ModularNumber<U256SemiPrime>::zero() - ModularNumber<U256SemiPrime>::one();
  EXPECT_EQ(*dispatch(minus_one.encode()), BigInt(-1));
  // The modulus of U64SophiePrime is p, and that of U64SemiPrime is 2p, so p is exactly half of
  // the latter: the largest value that is still read as positive.
  const ModularNumber<U64SemiPrime> p(U64SophiePrime::modulus);
  EXPECT_EQ(*dispatch(p.encode()), BigInt(0x7fffffffe0100001ull));
  EXPECT_EQ(*dispatch((p + ModularNumber<U64SemiPrime>::one()).encode()), -BigInt(0x7fffffffe0100000ull));
  // The length error raised for the type chosen by the tag must come out of dispatch unchanged.
  // Nine bytes are one too many for a 64-bit modulus.
  EXPECT_EQ(dispatch(EncodedModularNumber{Bytes(9, 0), EncodedModulo::U64SafePrime}).error(),
            ModularDecodingError::value_length());
  EXPECT_EQ(dispatch(EncodedModularNumber{Bytes(16, 0), EncodedModulo::U128SophiePrime}).value(), BigInt(0));
}

// The result r is the one number below 2p with r ≡ x mod p and the parity given by the lowest bit
// of b. As p is odd, adding it flips the parity: x = 4 with b = 1 gives p + 4, while x = 5 with b
// = 1 is already odd and stays 5.
TEST(RingTuples, FactorModuloTwoPFromBothComponents) {
  using S = ModularNumber<U64SophiePrime>;
  const std::uint64_t p = 0x7fffffffe0100001ull;
  struct Case {
    std::uint64_t x;
    std::uint8_t b;
    std::uint64_t r;
  };
  // The bytes 254 and 255 show that the upper seven bits of b have no influence: they act like 0
  // and 1.
  const Case cases[] = {{4, 0, 4}, {4, 1, p + 4}, {5, 0, p + 5}, {5, 1, 5}, {5, 255, 5}, {0, 1, p}, {0, 254, 0}};
  for (const auto& c : cases) {
    const RingTuple<U64SophiePrime> t{S::from_u64(c.x), GF256(c.b)};
    // The cast to int makes the failure message print a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(ModularNumber<U64SemiPrime>::from_ring_tuple(t).into_value(), U64(c.r)) << c.x << "," << int(c.b);
  }
}

TEST(RingTuples, DecodeFromTheWireForm) {
  const EncodedRingTuple ok{ModularNumber<U64SophiePrime>::from_u64(9).encode(), 0x81};
  // encode() is offered for every modulus type; the tag is that of U64SophiePrime.
  const auto t = RingTuple<U64SophiePrime>::try_from_encoded(ok);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->prime_element, ModularNumber<U64SophiePrime>::from_u64(9));
  EXPECT_EQ(t->binary_ext_element, GF256(0x81));
  // The value has the right width for a 64-bit modulus, so the tag is the one thing that can be
  // refused.
  const EncodedRingTuple wrong{ModularNumber<U64SafePrime>::from_u64(9).encode(), 0};
  EXPECT_EQ(RingTuple<U64SophiePrime>::try_from_encoded(wrong).error(), ModularDecodingError::modulo_mismatch());
}

}  // namespace
