/*
 * Checks containers and composite values in both wire forms. Concepts settle at compile time which
 * containers can be written and read at all. A sample holding many kinds of member is then
 * encoded, decoded, compared and encoded again for the compact and the fixed form. The remaining
 * tests look at key order, size limits, appending to a buffer that already has content, and inline
 * byte strings with a fixed capacity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/inline_wiped_bytes.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace containers_test {

using serde_test::hex;

// Hash containers have no reproducible order, so they have no wire form at all; the ordered ones do.
template <class T>
concept Writable = requires(serde::Writer<serde::Compact, serde::CountingSink>& w, const T& v) {
  // The concept turns false only if the call is rejected during overload resolution; an error
  // inside the body of write would stop the compilation instead.
  w.write(v);
};
template <class T>
concept Readable = requires(serde::Reader<serde::Fixed>& r, T& v) {
  r.read(v);
};
static_assert(!Writable<std::unordered_map<std::string, int>> && !Readable<std::unordered_map<std::string, int>>);
static_assert(!Writable<std::unordered_set<int>> && !Readable<std::unordered_set<int>>);
static_assert(!Writable<std::unordered_multimap<int, int>> && !Readable<std::unordered_multiset<int>>);
// These positive checks show that the concepts can hold, without which the negated ones above
// would prove little.
static_assert(Writable<std::map<std::string, int>> && Readable<std::map<std::string, int>>);
static_assert(Writable<std::set<int>> && Readable<std::set<int>>);

struct Leaf {
  std::uint16_t a = 0;
  std::string b;
  template <class Ar>
  void fields(Ar& ar) {
    ar(a, b);
  }
  friend bool operator==(const Leaf&, const Leaf&) = default;
};

// Holds a unique_ptr, so it can be moved but not copied, and it has no comparison of its own; the
// round trip therefore compares member by member.
struct Everything {
  std::vector<Leaf> leaves;
  std::map<std::string, std::int32_t> scores;
  std::set<std::uint8_t> flags;
  std::optional<std::unique_ptr<Leaf>> boxed;
  std::variant<std::monostate, Leaf, std::uint64_t> choice;
  std::array<std::uint8_t, 4> raw{};
  std::tuple<bool, double, std::int8_t> triple;
  serde::u128 wide = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(leaves, scores, flags, boxed, choice, raw, triple, wide);
  }
};

// Values are chosen to leave the simplest paths: 300 and 70000 do not fit in one byte, 2^100 does
// not fit in 64 bits, the map and set are filled out of order, and 0.5 is exact in binary, so
// comparing it for equality is sound.
Everything sample() {
  Everything e;
  e.leaves = {{1, "x"}, {300, "yz"}};
  e.scores = {{"b", -7}, {"a", 70000}};
  e.flags = {3, 1};
  e.boxed = std::make_unique<Leaf>(Leaf{9, "boxed"});
  e.choice = Leaf{2, "c"};
  e.raw = {1, 2, 3, 4};
  e.triple = {true, 0.5, -3};
  e.wide = serde::u128(1) << 100;
  return e;
}

// A failed ASSERT returns from this helper but not from the test that called it, so a fault in one
// form does not keep the other from being tried.
template <class Format>
void expect_round_trip() {
  const Everything e = sample();
  auto encoded = serde::encode<Format>(e);
  ASSERT_TRUE(encoded);
  // The size is computed separately from the encoding, and the two must agree.
  EXPECT_EQ(*serde::encoded_size<Format>(e), encoded->size());
  auto back = serde::decode<Format, Everything>(*encoded);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->leaves, e.leaves);
  EXPECT_EQ(back->scores, e.scores);
  EXPECT_EQ(back->flags, e.flags);
  // Both layers are checked before the double dereference below: the optional may be empty, and
  // the pointer inside it may be null.
  ASSERT_TRUE(back->boxed && *back->boxed);
  EXPECT_EQ(**back->boxed, **e.boxed);
  EXPECT_EQ(back->choice, e.choice);
  EXPECT_EQ(back->raw, e.raw);
  EXPECT_EQ(back->triple, e.triple);
  EXPECT_TRUE(back->wide == e.wide);
  // Re-encoding what was read gives the same bytes.
  EXPECT_EQ(*serde::encode<Format>(*back), *encoded);
}

TEST(Containers, NestedValuesRoundTripInBothForms) {
  expect_round_trip<serde::Compact>();
  expect_round_trip<serde::Fixed>();
}

TEST(Containers, OrderedMapsAreWrittenInAscendingKeyOrder) {
  const std::map<std::string, std::uint8_t> m{{"b", 2}, {"a", 1}};
  EXPECT_EQ(hex(*serde::compact::encode(m)),
            "02"
            "0161"
            "01"
            "0162"
            "02");
}

TEST(Containers, ALimitFailsBeforeAnyByteIsProduced) {
  const std::vector<std::uint8_t> body(100, 7);
  // One count byte and 100 elements make 101 bytes, so a limit equal to the encoded size is
  // accepted and one less is refused.
  EXPECT_TRUE(serde::encode<serde::Compact>(body, 101));
  EXPECT_EQ(serde::encode<serde::Compact>(body, 100).error().display(), "the size limit has been reached");
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(serde::encode_append<serde::Compact>(body, out, 50));
  // The earlier content must survive a failed append unchanged, with no partial output behind it.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
}

// The writer gathers small pieces before appending them: pieces of every size, across the
// gathering buffer's edges, come out in order and whole (the fixed form, built here by hand).
TEST(Containers, PiecesOfEverySizeAreAppendedInOrder) {
  std::vector<std::vector<std::uint8_t>> pieces;
  // Eight bytes are set aside for the outer count, which is filled in once the number of pieces is
  // known.
  std::vector<std::uint8_t> expected(8, 0);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 511, 512, 513, 1500}) {
      std::vector<std::uint8_t> p(n);
      // The content depends on position, length and round, so pieces that are swapped, repeated or
      // shifted show up as a difference.
      for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + n + round);
      // Each piece is preceded by its length in eight bytes, low byte first: 1500 is 0x5dc and
      // gives dc, 05 and six zeros.
      for (int b = 0; b < 8; ++b) expected.push_back(static_cast<std::uint8_t>(n >> (8 * b)));
      expected.insert(expected.end(), p.begin(), p.end());
      pieces.push_back(std::move(p));
    }
  }
  // Three rounds of sixteen sizes make 48 pieces, so the low byte holds the whole count.
  expected[0] = static_cast<std::uint8_t>(pieces.size());
  EXPECT_EQ(*serde::fixed::encode(pieces), expected);
  // Starting with one byte already present shifts the output by one, and the comparison below
  // skips that byte.
  std::vector<std::uint8_t> out{9};
  ASSERT_TRUE(serde::encode_append<serde::Fixed>(pieces, out));
  EXPECT_EQ(out.size(), expected.size() + 1);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 1));
}

// A byte string kept inline has the wire form of a byte vector; a length above its capacity is
// refused before anything is read, a length past the input is the end-of-input error.
TEST(Containers, InlineByteStringsAreByteVectorsOnTheWire) {
  using Inline = core::InlineWipedBytes<4>;
  for (const std::vector<std::uint8_t>& v : {std::vector<std::uint8_t>{}, {1}, {1, 2, 3, 4}}) {
    // Two copies in a row reveal a reader that takes too many or too few bytes for the first one.
    const std::vector<Inline> values{Inline(v), Inline(v)};
    const std::vector<std::vector<std::uint8_t>> plain{v, v};
    EXPECT_EQ(*serde::compact::encode(values), *serde::compact::encode(plain));
    EXPECT_EQ(*serde::fixed::encode(values), *serde::fixed::encode(plain));
    EXPECT_EQ(*serde::compact::encoded_size(values), serde::compact::encode(plain)->size());
    EXPECT_EQ(*serde::compact::decode<std::vector<Inline>>(*serde::compact::encode(plain)), values);
    EXPECT_EQ(*serde::fixed::decode<std::vector<Inline>>(*serde::fixed::encode(plain)), values);
  }
  struct Case {
    bool fixed;
    std::string hex;
    std::string error;
  };
  // The rows with length 5 supply all five bytes, so the capacity of 4 is what refuses them.
  // Length 3 would fit but the input is short. The last row exceeds both bounds, and there the
  // end-of-input error is the one reported.
  const Case cases[] = {
      {false, "05 0102030405", "invalid length 5, expected at most 4 bytes"},
      {true, "0500000000000000 0102030405", "invalid length 5, expected at most 4 bytes"},
      {false, "03 0102", "io error: unexpected end of file"},
      {true, "0300000000000000 0102", "io error: unexpected end of file"},
      {false, "fd ffffffffffffffff", "io error: unexpected end of file"},
  };
  for (const Case& c : cases) {
    const auto in = serde_test::bytes(c.hex);
    const auto got = c.fixed ? serde::fixed::decode<Inline>(in) : serde::compact::decode<Inline>(in);
    ASSERT_FALSE(got) << c.hex;
    EXPECT_EQ(got.error().display(), c.error) << c.hex;
  }
}

}  // namespace containers_test
