// Packed encoded numbers against the vectors of records they stand for: the same bytes in both
// encodings, each read from the other's bytes, the same errors on bad input, and the same
// comparisons; records that do not share a tag and a width kept as they came.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "math/modular/packed_encoding.hpp"
#include "serde/serde.hpp"

namespace {

using namespace math;

EncodedModularNumber number(std::uint64_t seed, std::size_t width, EncodedModulo modulo) {
  std::vector<std::uint8_t> bytes(width);
  for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 131 + i * 7 + (seed >> 8));
  return EncodedModularNumber(std::span<const std::uint8_t>(bytes), modulo);
}

std::vector<EncodedRingTuple> tuples(std::size_t n, std::size_t width, EncodedModulo modulo) {
  std::vector<EncodedRingTuple> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(EncodedRingTuple{number(i, width, modulo), static_cast<std::uint8_t>(i * 37)});
  return out;
}

struct Case {
  std::string name;
  std::vector<EncodedRingTuple> records;
  bool packed;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"empty", {}, true});
  out.push_back({"one", tuples(1, 8, EncodedModulo::U64SophiePrime), true});
  // Past one block of the writer and long enough that the last records are read near the end.
  out.push_back({"many 8-byte", tuples(1000, 8, EncodedModulo::U64SophiePrime), true});
  out.push_back({"many 32-byte", tuples(300, 32, EncodedModulo::U256SophiePrime), true});
  out.push_back({"empty values", tuples(20, 0, EncodedModulo::U128SophiePrime), true});
  auto mixed_tag = tuples(50, 8, EncodedModulo::U64SophiePrime);
  mixed_tag[30].prime_element.modulo = EncodedModulo::U64SafePrime;
  out.push_back({"a tag differs midway", mixed_tag, false});
  auto mixed_width = tuples(50, 16, EncodedModulo::U128SophiePrime);
  mixed_width[1].prime_element = number(1, 15, EncodedModulo::U128SophiePrime);
  out.push_back({"a width differs at the second", mixed_width, false});
  // A value one byte short whose GF(2^8) byte equals the tag: misread at the width of the others,
  // its tag byte would pass for a value byte and that byte for the tag.
  auto short_value = tuples(50, 8, EncodedModulo::U64SophiePrime);
  short_value[5] = EncodedRingTuple{number(5, 7, EncodedModulo::U64SophiePrime), 1};
  out.push_back({"a value one byte short", short_value, false});
  auto last_differs = tuples(400, 8, EncodedModulo::U64SophiePrime);
  last_differs.back().prime_element = number(9, 32, EncodedModulo::U64SophiePrime);
  out.push_back({"the last differs", last_differs, false});
  return out;
}

template <class Codec>
void check_against_vector(const Case& c, Codec codec) {
  SCOPED_TRACE(c.name);
  const PackedRingTuples packed{std::span<const EncodedRingTuple>(c.records)};
  EXPECT_EQ(packed.packed(), c.packed);
  ASSERT_EQ(packed.size(), c.records.size());
  for (std::size_t i = 0; i < c.records.size(); ++i) ASSERT_EQ(packed[i], c.records[i]) << i;

  const auto old_bytes = codec.encode(c.records);
  const auto new_bytes = codec.encode(packed);
  ASSERT_TRUE(old_bytes.has_value() && new_bytes.has_value());
  EXPECT_EQ(*new_bytes, *old_bytes);
  EXPECT_EQ(codec.size(packed), old_bytes->size());

  const auto as_packed = codec.template decode<PackedRingTuples>(*old_bytes);
  ASSERT_TRUE(as_packed.has_value()) << as_packed.error().display();
  EXPECT_EQ(as_packed->packed(), c.packed);
  EXPECT_EQ(*as_packed, packed);
  const std::vector<EncodedRingTuple> back(as_packed->begin(), as_packed->end());
  EXPECT_EQ(back, c.records);
  const auto as_vector = codec.template decode<std::vector<EncodedRingTuple>>(*new_bytes);
  ASSERT_TRUE(as_vector.has_value());
  EXPECT_EQ(*as_vector, c.records);
}

struct Compact {
  template <class T>
  auto encode(const T& v) const {
    return serde::compact::encode(v);
  }
  template <class T>
  std::size_t size(const T& v) const {
    return *serde::compact::encoded_size(v);
  }
  template <class T>
  auto decode(std::span<const std::uint8_t> in) const {
    return serde::compact::decode<T>(in);
  }
};
struct Fixed {
  template <class T>
  auto encode(const T& v) const {
    return serde::fixed::encode(v);
  }
  template <class T>
  std::size_t size(const T& v) const {
    return *serde::fixed::encoded_size(v);
  }
  template <class T>
  auto decode(std::span<const std::uint8_t> in) const {
    return serde::fixed::decode<T>(in);
  }
};

TEST(PackedEncoded, BytesAndReadingAreThoseOfTheVectorOfRecordsInBothEncodings) {
  for (const auto& c : cases()) {
    check_against_vector(c, Compact{});
    check_against_vector(c, Fixed{});
  }
}

// Bad input gets the vector's error, or is accepted as the vector accepts it, wherever it sits.
TEST(PackedEncoded, BadInputIsJudgedAsTheVectorJudgesIt) {
  const auto good = *serde::compact::encode(tuples(300, 8, EncodedModulo::U64SophiePrime));
  struct Damage {
    std::string name;
    std::size_t at;  // offset of the byte changed (the count is one byte; records are 11 bytes)
    std::uint8_t value;
  };
  const std::vector<Damage> damages = {
      {"value longer than 32 bytes, early", 1 + 11 * 3, 33},
      {"value longer than 32 bytes, at the end", 1 + 11 * 299, 33},
      {"tag out of range", 1 + 11 * 5 + 9, 9},
      {"tag out of range, last record", 1 + 11 * 299 + 9, 12},
      {"reserved length marker", 1 + 11 * 7, 255},
      {"over-long length marker", 1 + 11 * 7, 251},
      {"other length", 1 + 11 * 100, 4},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    auto bytes = good;
    bytes[d.at] = d.value;
    const auto as_vector = serde::compact::decode<std::vector<EncodedRingTuple>>(bytes);
    const auto as_packed = serde::compact::decode<PackedRingTuples>(bytes);
    ASSERT_EQ(as_packed.has_value(), as_vector.has_value());
    if (as_vector) {
      EXPECT_EQ(std::vector<EncodedRingTuple>(as_packed->begin(), as_packed->end()), *as_vector);
    } else {
      EXPECT_EQ(as_packed.error().display(), as_vector.error().display());
    }
  }
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, good.size() / 2, good.size() - 1}) {
    const std::span<const std::uint8_t> head(good.data(), cut);
    const auto as_vector = serde::compact::decode<std::vector<EncodedRingTuple>>(head);
    const auto as_packed = serde::compact::decode<PackedRingTuples>(head);
    ASSERT_FALSE(as_vector.has_value()) << cut;
    ASSERT_FALSE(as_packed.has_value()) << cut;
    EXPECT_EQ(as_packed.error().display(), as_vector.error().display()) << cut;
  }
}

// A length or a tag in a longer form than the writer's one byte is still what the vector reads
// (the compact form takes 251 and two bytes for any value): the records around it are read the same.
TEST(PackedEncoded, LongerFormsOfALengthOrATagAreReadAsTheVectorReadsThem) {
  constexpr std::size_t n = 300;
  const auto good = *serde::compact::encode(tuples(n, 8, EncodedModulo::U64SophiePrime));
  const std::size_t head = good.size() - 11 * n;  // the count; then records of 11 bytes
  struct Longer {
    std::string name;
    std::size_t record;
    std::size_t field;  // 0: the length, 9: the tag
  };
  const std::vector<Longer> cases = {
      {"length of the second", 1, 0}, {"length midway", 150, 0},        {"tag midway", 150, 9},
      {"tag of the second", 1, 9},    {"length of the last", n - 1, 0}, {"tag of the last", n - 1, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    const auto at = static_cast<std::ptrdiff_t>(head + 11 * c.record + c.field);
    const std::uint8_t value = bytes[static_cast<std::size_t>(at)];
    bytes[static_cast<std::size_t>(at)] = 251;
    bytes.insert(bytes.begin() + at + 1, {value, 0});
    const auto as_vector = serde::compact::decode<std::vector<EncodedRingTuple>>(bytes);
    ASSERT_TRUE(as_vector.has_value()) << as_vector.error().display();
    const auto as_packed = serde::compact::decode<PackedRingTuples>(bytes);
    ASSERT_TRUE(as_packed.has_value()) << as_packed.error().display();
    EXPECT_TRUE(as_packed->packed());
    EXPECT_EQ(std::vector<EncodedRingTuple>(as_packed->begin(), as_packed->end()), *as_vector);
  }
}

// Numbers made to be written in place start at zero, whatever the memory held before (the
// sanitizer build fills fresh memory with a pattern).
TEST(PackedEncoded, NumbersMadeForWritingInPlaceAreZero) {
  const PackedRingTuples made(EncodedModulo::U64SophiePrime, 8, 64);
  ASSERT_EQ(made.values().size(), 8u * 64);
  ASSERT_EQ(made.extras().size(), 64u);
  for (const auto b : made.values()) ASSERT_EQ(b, 0);
  for (const auto b : made.extras()) ASSERT_EQ(b, 0);
}

TEST(PackedEncoded, ComparesAsTheRecordsDo) {
  const auto records = tuples(10, 8, EncodedModulo::U64SophiePrime);
  const PackedRingTuples a{std::span<const EncodedRingTuple>(records)};
  auto other = records;
  other[9].binary_ext_element ^= 1;
  auto shorter = records;
  shorter.pop_back();
  auto retagged = records;
  for (auto& t : retagged) t.prime_element.modulo = EncodedModulo::U64SafePrime;
  auto mixed = records;
  mixed[4].prime_element.modulo = EncodedModulo::U64SafePrime;
  EXPECT_EQ(a, PackedRingTuples{std::span<const EncodedRingTuple>(records)});
  EXPECT_NE(a, PackedRingTuples{std::span<const EncodedRingTuple>(other)});
  EXPECT_NE(a, PackedRingTuples{std::span<const EncodedRingTuple>(shorter)});
  EXPECT_NE(a, PackedRingTuples{std::span<const EncodedRingTuple>(retagged)});
  EXPECT_NE(a, PackedRingTuples{std::span<const EncodedRingTuple>(mixed)});
  EXPECT_EQ(PackedRingTuples{std::span<const EncodedRingTuple>(mixed)},
            PackedRingTuples{std::span<const EncodedRingTuple>(mixed)});
  EXPECT_EQ(PackedRingTuples{}, PackedRingTuples{std::span<const EncodedRingTuple>(shorter.data(), 0)});
}

TEST(PackedEncoded, TextShowsTheCountOnly) {
  const auto records = tuples(3, 8, EncodedModulo::U64SophiePrime);
  EXPECT_EQ(PackedRingTuples{std::span<const EncodedRingTuple>(records)}.debug(), "<3 numbers>");
}

}  // namespace
