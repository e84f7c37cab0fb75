/*
 * Pins the compact encoding down byte by byte, by comparing encoded values with hex texts and by
 * decoding hand-written input. The first tests settle the integer form: one byte up to 250, then a
 * marker byte followed by a wider little-endian value. The later tests build on it, since string
 * lengths and element counts are written the same way. Refused input is checked through the
 * error's text or kind. The last tests decode input that declares a huge count or nests very
 * deeply.
 */
#include <gtest/gtest.h>

#include <variant>

#include "serde/serde.hpp"
#include "test_support.hpp"

namespace compact_test {

using serde::u128;
using serde_test::bytes;
using serde_test::hex;

TEST(CompactIntegers, WriteTheShortestFormAtEveryBoundary) {
  struct Case {
    std::uint64_t value;
    const char* hex;
  };
  // The values sit on both sides of each change of width. 250 is the last to fit in one byte; 251
  // takes the marker fb and two bytes, low byte first, hence "fbfb00". 65536 moves on to fc with
  // four bytes, and 4294967296 to fd with eight.
  const Case cases[] = {
      {0, "00"},
      {250, "fa"},
      {251, "fbfb00"},
      {65535, "fbffff"},
      {65536, "fc00000100"},
      {4294967295ull, "fcffffffff"},
      {4294967296ull, "fd0000000001000000"},
      {~0ull, "fdffffffffffffffff"},
  };
  for (const auto& c : cases) {
    auto encoded = serde::compact::encode(c.value);
    ASSERT_TRUE(encoded) << c.value;
    EXPECT_EQ(hex(*encoded), c.hex) << c.value;
    auto decoded = serde::compact::decode<std::uint64_t>(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.value);
  }
  // 2^64 is the first value that eight bytes cannot hold, so it takes the marker fe and sixteen
  // bytes; the single 01 stands at byte 8 of the payload.
  const u128 big = u128{1} << 64;
  EXPECT_EQ(hex(*serde::compact::encode(big)),
            "fe"
            "00000000000000000100000000000000");
  EXPECT_EQ(*serde::compact::decode<u128>(bytes("fe00000000000000000100000000000000")), big);
}

TEST(CompactIntegers, SignedValuesAreZigzagMapped) {
  // Zigzag sends n >= 0 to 2n and n < 0 to -2n - 1, so small magnitudes stay short. 125 becomes
  // 250 and still fits in one byte, -126 becomes 251 and needs the marker fb, and INT64_MIN
  // becomes 2^64 - 1.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "00"}, {-1, "01"}, {1, "02"}, {-2, "03"}, {125, "fa"}, {-126, "fbfb00"}, {INT64_MIN, "fdffffffffffffffff"}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(hex(*serde::compact::encode(value)), expected) << value;
    EXPECT_EQ(*serde::compact::decode<std::int64_t>(bytes(expected)), value);
  }
  // Zigzag would have given 01 here.
  EXPECT_EQ(hex(*serde::compact::encode(std::int8_t{-1})), "ff");  // 8-bit values are raw bytes
}

TEST(CompactIntegers, ReaderAcceptsNonMinimalFormsAndRefusesBadMarkers) {
  EXPECT_EQ(*serde::compact::decode<std::uint64_t>(bytes("fb0500")), 5u);
  // The width on the wire may exceed that of the target type, as long as the value itself fits.
  EXPECT_EQ(*serde::compact::decode<std::uint32_t>(bytes("fd0500000000000000")), 5u);

  struct Bad {
    const char* hex;
    int width;  // 4 or 8
    const char* text;
  };
  // The fe rows carry the value 0 and are still refused, so the marker alone decides there. The
  // row with 4294967296 is refused for its value, one more than a u32 can hold.
  const Bad cases[] = {
      {"fe00000000000000000000000000000000", 8,
       "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"fe00000000000000000000000000000000", 4,
       "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"ff", 8, "byte 255 is reserved as an extension point; it should not be encoding anything"},
      {"fd0000000001000000", 4, "Invalid u32 4294967296: you may have a version disagreement?"},
      {"fb01", 8, "io error: unexpected end of file"},
      {"", 8, "io error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    const auto input = bytes(c.hex);
    const auto error = c.width == 4 ? serde::compact::decode<std::uint32_t>(input).error()
                                    : serde::compact::decode<std::uint64_t>(input).error();
    EXPECT_EQ(error.display(), c.text) << c.hex;
  }
  EXPECT_EQ(serde::compact::decode<std::uint16_t>(bytes("fc00000100")).error().display(),
            "Invalid u16 65536: you may have a version disagreement?");
}

TEST(CompactValues, BooleansOptionsAndTextsAreChecked) {
  EXPECT_EQ(serde::compact::decode<bool>(bytes("02")).error().display(),
            "invalid u8 while decoding bool, expected 0 or 1, found 2");
  // An optional starts with a tag byte, 00 for empty and 01 for a value that follows; 02 is
  // refused although a payload byte is there.
  EXPECT_EQ(serde::compact::decode<std::optional<std::uint8_t>>(bytes("0207")).error().display(),
            "tag for enum is not valid, found 2");
  EXPECT_EQ(*serde::compact::decode<std::optional<std::uint8_t>>(bytes("0107")), std::uint8_t{7});
  EXPECT_EQ(*serde::compact::decode<std::optional<std::uint8_t>>(bytes("00")), std::nullopt);

  EXPECT_EQ(hex(*serde::compact::encode(std::string("abc"))), "03616263");
  EXPECT_EQ(serde::compact::decode<std::string>(bytes("0261ff")).error().display(),
            "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 1");
  // The next two inputs share the lone byte c3. With a declared length of 2 the input runs out,
  // which is reported ahead of any UTF-8 fault; with a length of 1 the text is complete and the
  // cut-off sequence is the error.
  EXPECT_EQ(serde::compact::decode<std::string>(bytes("02c3")).error().display(), "io error: unexpected end of file");
  EXPECT_EQ(serde::compact::decode<std::string>(bytes("01c3")).error().display(),
            "string is not valid utf8: incomplete utf-8 byte sequence from index 0");
  EXPECT_EQ(*serde::compact::decode<std::string>(bytes("04f09f9880")), "\xf0\x9f\x98\x80");
  // After the length byte, c0 80 spells U+0000 in two bytes, ed a0 80 is U+D800 and f4 90 80 80 is
  // U+110000.
  for (const char* overlong : {"02c080", "03eda080", "04f4908080"})  // overlong, surrogate, > U+10FFFF
    EXPECT_EQ(serde::compact::decode<std::string>(bytes(overlong)).error().kind(), serde::ErrorKind::InvalidUtf8)
        << overlong;
}

struct Unit {};
using Seventeen = std::variant<Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit, Unit,
                               Unit, std::uint8_t>;

TEST(CompactValues, VariantIndexesAreCheckedAgainstTheEnumeration) {
  // 0x11 is 17, one past the last index of the seventeen alternatives.
  EXPECT_EQ(serde::compact::decode<Seventeen>(bytes("11")).error().display(),
            "invalid value: integer `17`, expected variant index 0 <= i < 17");
  // Index 16 is written as 10, followed by the raw byte of the payload; the other alternatives are
  // empty, so a wrong index would also lose the 9.
  const Seventeen last{std::in_place_index<16>, std::uint8_t{9}};
  EXPECT_EQ(hex(*serde::compact::encode(last)), "1009");
  EXPECT_EQ(serde::compact::decode<Seventeen>(bytes("1009"))->index(), 16u);
}

enum class Colour { Red, Green, Blue };
// Must be kept equal to the number of enumerators: it is the bound that the refusal of index 3
// below quotes.
constexpr std::uint32_t serde_variant_count(Colour) { return 3; }

TEST(CompactValues, FieldlessEnumerationsAreTheirIndex) {
  EXPECT_EQ(hex(*serde::compact::encode(Colour::Blue)), "02");
  EXPECT_EQ(*serde::compact::decode<Colour>(bytes("01")), Colour::Green);
  EXPECT_EQ(serde::compact::decode<Colour>(bytes("03")).error().display(),
            "invalid value: integer `3`, expected variant index 0 <= i < 3");
}

TEST(HostileInput, AHugeCountFailsAtOnceWithoutAllocating) {
  // A count of 2^60 in ten bytes of input: marker, eight bytes of count, one byte of "element".
  const auto input = bytes(
      "fd0000000000000010"
      "01");
  // 2^60 elements of eight bytes would be 2^63 bytes, so reserving memory from the count alone
  // could not succeed. The element types that follow vary in size, because the refusal must not
  // depend on it.
  EXPECT_EQ(serde::compact::decode<std::vector<std::uint64_t>>(input).error().display(),
            "io error: unexpected end of file");
  EXPECT_EQ(serde::compact::decode<std::vector<std::uint8_t>>(input).error().display(),
            "io error: unexpected end of file");
  EXPECT_EQ(serde::compact::decode<std::vector<std::string>>(input).error().display(),
            "io error: unexpected end of file");
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((serde::compact::decode<std::map<std::uint8_t, std::uint8_t>>(input).error().display()),
            "io error: unexpected end of file");
  EXPECT_EQ(serde::compact::decode<std::vector<Unit>>(input).error().display(), "io error: unexpected end of file");
  // Zero-size elements take no input, so their count is capped rather than trusted.
  EXPECT_EQ((serde::compact::decode<std::map<std::monostate, std::monostate>>(input).error().display()),
            "io error: unexpected end of file");
}

// Contains nothing but its own kind, so each level costs a single count byte and the nesting depth
// is set by the input alone.
struct Tree {
  std::vector<Tree> children;
  template <class Ar>
  void fields(Ar& ar) {
    ar(children);
  }
};

TEST(HostileInput, NestingHasADepthLimit) {
  // Each level is one child: count 1, then the child.
  std::vector<std::uint8_t> deep(10'000, 0x01);
  // The closing zero count makes the input well formed, which leaves the depth as the only reason
  // to refuse it.
  deep.push_back(0x00);
  EXPECT_EQ(serde::compact::decode<Tree>(deep).error().kind(), serde::ErrorKind::DepthLimit);

  // Twenty levels must pass, so the limit lies somewhere between the two depths; the exact figure
  // is not fixed here.
  std::vector<std::uint8_t> shallow(20, 0x01);
  shallow.push_back(0x00);
  EXPECT_TRUE(serde::compact::decode<Tree>(shallow));
}

}  // namespace compact_test
