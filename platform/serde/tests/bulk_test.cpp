// Vectors written and read in runs against the element-by-element path: every element type runs
// beside a twin that declares the same fields without `serde_bulk`, and the two must agree on the
// bytes written, on what every input decodes to, on every error and on the bytes consumed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/inline_wiped_bytes.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace bulk_test {

using serde_test::hex;
using Bytes = std::vector<std::uint8_t>;

enum class Tag : std::uint8_t { A, B, C, D, E, F, G, H, I };
constexpr std::uint32_t serde_variant_count(Tag) { return 9; }

// Every kind of field a run takes. `Twin` is the same record read element by element.
template <bool Bulk>
struct Rec {
  core::InlineWipedBytes<32> value;
  Tag tag = Tag::A;
  bool flag = false;
  std::uint16_t small = 0;
  std::int32_t signed_number = 0;
  std::uint64_t big = 0;
  std::array<std::uint8_t, 3> raw{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(value, tag, flag, small, signed_number, big, raw);
  }
  auto serde_bulk() requires Bulk { return std::tie(value, tag, flag, small, signed_number, big, raw); }
  friend bool operator==(const Rec&, const Rec&) = default;
};
using Bulk = Rec<true>;
using Twin = Rec<false>;
static_assert(serde::bulk::Record<Bulk> && !serde::bulk::Record<Twin>);
static_assert(!serde::bulk::Element<bool>, "a vector of truth values is a bit set");

// A primitive behind a record with no run form: the element-by-element oracle for vectors of it.
template <class T>
struct Boxed {
  T v{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(v);
  }
};

std::vector<Bulk> records(std::size_t n) {
  std::vector<Bulk> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::array<std::uint8_t, 32> b{};
    const std::size_t length = i % (b.size() + 1);
    for (std::size_t j = 0; j < length; ++j) b[j] = static_cast<std::uint8_t>(i * 7 + j);
    out[i].value.assign(b.data(), length);
    out[i].tag = static_cast<Tag>(i % 9);
    out[i].flag = i % 2 == 1;
    out[i].small = static_cast<std::uint16_t>(i * 977);
    out[i].signed_number = static_cast<std::int32_t>(i * 100'003) * (i % 2 ? -1 : 1);
    out[i].big = std::uint64_t{1} << (i % 64);
    out[i].raw = {static_cast<std::uint8_t>(i), 0xAA, static_cast<std::uint8_t>(~i)};
  }
  return out;
}

std::vector<Twin> twins(const std::vector<Bulk>& in) {
  std::vector<Twin> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    std::tie(out[i].value, out[i].tag, out[i].flag, out[i].small, out[i].signed_number, out[i].big, out[i].raw) =
        std::tie(in[i].value, in[i].tag, in[i].flag, in[i].small, in[i].signed_number, in[i].big, in[i].raw);
  return out;
}

// Decoding `in` as both vectors gives the same outcome: equal elements and consumed bytes, or
// equal errors.
template <class Format, class A, class B>
void expect_same_decoding(std::span<const std::uint8_t> in, std::size_t depth_limit = serde::default_depth_limit) {
  std::size_t used_a = 0;
  std::size_t used_b = 0;
  const auto a = serde::decode<Format, std::vector<A>>(in, &used_a, depth_limit);
  const auto b = serde::decode<Format, std::vector<B>>(in, &used_b, depth_limit);
  ASSERT_EQ(a.has_value(), b.has_value()) << hex(Bytes(in.begin(), in.end()));
  if (!a) {
    EXPECT_EQ(a.error(), b.error());
    return;
  }
  EXPECT_EQ(used_a, used_b);
  ASSERT_EQ(a->size(), b->size());
  EXPECT_EQ(serde::encode<Format>(*a), serde::encode<Format>(*b));
}

template <class Format>
void records_agree() {
  for (const std::size_t n : {0, 1, 2, 50, 300}) {
    const auto run = records(n);
    const auto bytes = *serde::encode<Format>(run);
    EXPECT_EQ(bytes, *serde::encode<Format>(twins(run))) << n << " elements";
    EXPECT_EQ(*serde::encoded_size<Format>(run), bytes.size());
    const auto back = serde::decode<Format, std::vector<Bulk>>(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, run);
    // A run inside a record, with bytes after it, and in a buffer of the caller's size.
    const std::tuple<std::vector<Bulk>, std::uint8_t> framed{run, 0x5A};
    EXPECT_EQ(*serde::encode<Format>(framed), *serde::encode<Format>(std::tuple{twins(run), std::uint8_t{0x5A}}));
  }
}

TEST(BulkRuns, RecordsWriteTheBytesOfTheElementPath) {
  records_agree<serde::Compact>();
  records_agree<serde::Fixed>();
}

template <class Format>
void every_prefix_and_every_byte_changed() {
  const auto bytes = *serde::encode<Format>(records(40));
  for (std::size_t len = 0; len <= bytes.size(); ++len)
    expect_same_decoding<Format, Bulk, Twin>(std::span(bytes).first(len));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (const std::uint8_t x : {0x01, 0x03, 0x80, 0xFF}) {
      Bytes changed = bytes;
      changed[i] ^= x;
      expect_same_decoding<Format, Bulk, Twin>(changed);
    }
  }
}

TEST(BulkRuns, EveryPrefixAndEveryChangedByteDecodeAsElementByElement) {
  every_prefix_and_every_byte_changed<serde::Compact>();
  every_prefix_and_every_byte_changed<serde::Fixed>();
}

// `one` as the third of five records, the others long enough that a run reaches it in place.
Bytes surrounded(const std::string& count, const std::string& good, const std::string& one) {
  return serde_test::bytes(count + good + good + one + good + good);
}

TEST(BulkRuns, LongerIntegerFormsAndEdgeValuesAreJudgedAsBefore) {
  // Compact: value, tag, flag, small, signed_number, big, raw.
  const std::string good = "20" + std::string(64, 'c') + "04 01 07 05 00 010203";
  const auto compact = [&](const std::string& one) {
    expect_same_decoding<serde::Compact, Bulk, Twin>(surrounded("05", good, one));
  };
  // `small` in forms the fast path leaves to the element path (a 4-, 8- and 16-byte form of a
  // u16; a too-large value; the reserved marker); `big` in the 8-byte form of the largest u64.
  for (const std::string small : {"07", "fb 3412", "fc 34120000", "fd 3412000000000000", "fc 00000100",
                                  "fe 34120000000000000000000000000000", "ff"})
    compact("00 03 01" + small + "05 fd ffffffffffffffff 010203");
  // The widest value in a longer length form, a value one byte too long, a truth value of 2, the
  // tags 8 and 9, a signed number out of range.
  compact("fb 2000" + std::string(64, 'a') + "08 00 07 05 00 010203");
  compact("fb 2100" + std::string(66, 'b') + "08 00 07 05 00 010203");
  compact("21" + std::string(66, 'b') + "08 00 07 05 00 010203");
  compact("00 00 02 07 05 00 010203");
  compact("00 09 00 07 05 00 010203");
  compact("00 00 00 07 fc ffffffff 00 010203");
  // Fixed: the same fields at their widths.
  const std::string fixed_good =
      "2000000000000000" + std::string(64, 'c') + "04000000 01 0700 05000000" + "0000000000000000 010203";
  const auto fixed = [&](const std::string& one) {
    expect_same_decoding<serde::Fixed, Bulk, Twin>(surrounded("0500000000000000", fixed_good, one));
  };
  fixed("0000000000000000 08000000 01 ffff ffffff7f ffffffffffffffff 010203");
  fixed("0000000000000000 09000000 01 0700 05000000 0000000000000000 010203");
  fixed("0000000000000000 00000000 02 0700 05000000 0000000000000000 010203");
  fixed("2100000000000000" + std::string(66, 'b') + "00000000 00 0700 05000000 0000000000000000 010203");
}

TEST(BulkRuns, DepthAndSizeLimitsAsElementByElement) {
  const auto bytes = *serde::encode<serde::Compact>(records(5));
  for (const std::size_t depth : {0, 1, 2, 3}) expect_same_decoding<serde::Compact, Bulk, Twin>(bytes, depth);
  const auto run = records(30);
  const std::size_t size = *serde::encoded_size<serde::Fixed>(run);
  for (const std::size_t limit : {size - 1, size}) {
    const auto a = serde::encode<serde::Fixed>(run, limit);
    const auto b = serde::encode<serde::Fixed>(twins(run), limit);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (!a) {
      EXPECT_EQ(a.error(), serde::Error::size_limit());
    }
  }
}

// A long run of short elements (a few bytes on the wire, many more in memory) is read into room
// made once for all of it, in both forms; a count the input cannot hold is still refused as the
// element path refuses it.
TEST(BulkRuns, ALongRunIsReadIntoItsRoomAtOnce) {
  std::vector<Bulk> run(200'000);
  for (std::size_t i = 0; i < run.size(); ++i) run[i].big = i;
  const auto compact = *serde::encode<serde::Compact>(run);
  const auto fixed = *serde::encode<serde::Fixed>(run);
  ASSERT_LT(compact.size(), run.size() * sizeof(Bulk) / 4);  // short on the wire
  for (const auto* bytes : {&compact, &fixed}) {
    const auto back = bytes == &compact ? serde::decode<serde::Compact, std::vector<Bulk>>(*bytes)
                                        : serde::decode<serde::Fixed, std::vector<Bulk>>(*bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, run);
    EXPECT_EQ(back->capacity(), run.size()) << (bytes == &compact ? "compact" : "fixed");
  }
  // The count of the compact run raised past what its bytes can hold.
  Bytes raised = compact;
  raised.insert(raised.begin() + 1, 0x00);  // 200,000 = fc 400d0300: now fc 00400d03, and more
  expect_same_decoding<serde::Compact, Bulk, Twin>(raised);
}

// Vectors of primitives: written as the element path writes them, read back alike, including a
// count the input cannot hold and inputs cut short.
template <class T, class Format>
void primitives_agree(const std::vector<T>& values) {
  std::vector<Boxed<T>> boxed;
  for (const T& v : values) boxed.push_back({v});
  const auto bytes = *serde::encode<Format>(values);
  EXPECT_EQ(bytes, *serde::encode<Format>(boxed));
  EXPECT_EQ(*serde::encoded_size<Format>(values), bytes.size());
  EXPECT_EQ((*serde::decode<Format, std::vector<T>>(bytes)), values);
  for (std::size_t len = 0; len <= bytes.size(); ++len)
    expect_same_decoding<Format, T, Boxed<T>>(std::span(bytes).first(len));
}

template <class Format>
void all_primitives() {
  primitives_agree<std::uint16_t, Format>({0, 250, 251, 0xFFFF, 7});
  primitives_agree<std::uint32_t, Format>({0, 0xFFFFFFFF, 65536, 9});
  primitives_agree<std::uint64_t, Format>({0, ~std::uint64_t{0}, 1ull << 40});
  primitives_agree<std::int32_t, Format>({0, -1, 1, INT32_MIN, INT32_MAX});
  primitives_agree<std::int64_t, Format>({-5, INT64_MIN, INT64_MAX});
  primitives_agree<std::int8_t, Format>({-128, 0, 127});
  primitives_agree<serde::u128, Format>({0, ~serde::u128{0}, serde::u128{1} << 70});
  primitives_agree<double, Format>({0.5, -1e300, 3.0});
  primitives_agree<std::array<std::uint8_t, 4>, Format>({{1, 2, 3, 4}, {0xFF, 0, 0, 0}});
  primitives_agree<Tag, Format>({Tag::A, Tag::I, Tag::E});
}

TEST(BulkRuns, PrimitiveVectorsAgreeWithTheElementPath) {
  all_primitives<serde::Compact>();
  all_primitives<serde::Fixed>();
  // A count larger than the input: the same end-of-input error, no allocation for it.
  expect_same_decoding<serde::Fixed, std::uint32_t, Boxed<std::uint32_t>>(
      serde_test::bytes("ffffffffffffff0f 01000000"));
  expect_same_decoding<serde::Compact, Tag, Boxed<Tag>>(serde_test::bytes("03 00 09 01"));
}

// A sink of the caller's own (here one that keeps every piece it is handed) gets the bytes of the
// encoding in order: runs written a block at a time, the small fields between them, and the pieces
// larger than any block.
struct PieceSink {
  std::vector<Bytes> pieces;
  void append(const std::uint8_t* data, std::size_t n) { pieces.emplace_back(data, data + n); }
};

template <class Format, class T>
Bytes through_pieces(const T& value, std::size_t& pieces) {
  PieceSink sink;
  serde::Writer<Format, PieceSink> w(sink);
  w.write(value);
  EXPECT_FALSE(w.error());
  Bytes out;
  for (const auto& p : sink.pieces) out.insert(out.end(), p.begin(), p.end());
  pieces = sink.pieces.size();
  return out;
}

template <class Format>
void pieces_agree() {
  const std::tuple<std::vector<Bulk>, std::string, std::vector<std::uint64_t>, Bytes> value{
      records(3000), "between", std::vector<std::uint64_t>(5000, 0x0102030405060708ull), Bytes(70000, 0xA5)};
  std::size_t pieces = 0;
  EXPECT_EQ(through_pieces<Format>(value, pieces), *serde::encode<Format>(value));
  EXPECT_GT(pieces, 3u);
}

TEST(BulkRuns, AnySinkWithAppendGetsTheBytesInOrder) {
  pieces_agree<serde::Compact>();
  pieces_agree<serde::Fixed>();
}

}  // namespace bulk_test
