#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "serde/serde.hpp"
#include "test_support.hpp"

namespace {

using serde_test::hex;

// Hash containers have no reproducible order, so they have no wire form at all; the ordered ones do.
template <class T>
concept Writable = requires(serde::Writer<serde::Compact, serde::CountingSink>& w, const T& v) {
  w.write(v);
};
template <class T>
concept Readable = requires(serde::Reader<serde::Fixed>& r, T& v) {
  r.read(v);
};
static_assert(!Writable<std::unordered_map<std::string, int>> && !Readable<std::unordered_map<std::string, int>>);
static_assert(!Writable<std::unordered_set<int>> && !Readable<std::unordered_set<int>>);
static_assert(!Writable<std::unordered_multimap<int, int>> && !Readable<std::unordered_multiset<int>>);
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

template <class Format>
void expect_round_trip() {
  const Everything e = sample();
  auto encoded = serde::encode<Format>(e);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*serde::encoded_size<Format>(e), encoded->size());
  auto back = serde::decode<Format, Everything>(*encoded);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->leaves, e.leaves);
  EXPECT_EQ(back->scores, e.scores);
  EXPECT_EQ(back->flags, e.flags);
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
  EXPECT_TRUE(serde::encode<serde::Compact>(body, 101));
  EXPECT_EQ(serde::encode<serde::Compact>(body, 100).error().display(), "the size limit has been reached");
  std::vector<std::uint8_t> out{1, 2, 3};
  EXPECT_FALSE(serde::encode_append<serde::Compact>(body, out, 50));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
}

}  // namespace
