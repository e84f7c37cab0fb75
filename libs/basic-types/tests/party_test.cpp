/*
 * Checks party identifiers, which are byte strings shown as Base58, and the collection that
 * gathers one element per party. An id must act just like the byte vector it holds in comparison,
 * hashing and both wire forms, whatever its length and however it was copied or moved. The
 * collection relies on that order and equality to sort its entries and to refuse a second element
 * from the same party.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "basic_types/party.hpp"
#include "core/display.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::DuplicatePartyShare;
using basic_types::PartyCollection;
using basic_types::PartyId;

// The hex is dereferenced unchecked, so it must be valid. An empty string gives the empty id.
PartyId party(const std::string& hex) { return PartyId(*core::from_hex(hex)); }

TEST(PartyId, TextForms) {
  EXPECT_EQ(PartyId().display(), "");
  EXPECT_EQ(PartyId().debug(), "PartyId()");
  EXPECT_EQ(party("000001").display(), "112");
  EXPECT_EQ(party("000001").debug(), "PartyId(112)");
  EXPECT_EQ(fmt::format("{}", party("000001")), "112");
  EXPECT_EQ(DuplicatePartyShare{party("000001")}.display(), "party 112 already provided element");
  EXPECT_EQ(DuplicatePartyShare{party("000001")}.debug(), "DuplicatePartyShare(PartyId(112))");
}

TEST(PartyId, OrdersLexicographicallyAndHashesByBytes) {
  // A proper prefix sorts before the longer id, and the first differing byte outweighs length, so
  // 01 < 0100 < 02.
  EXPECT_LT(party("01"), party("0100"));
  EXPECT_LT(party("0100"), party("02"));
  EXPECT_LT(party(""), party("00"));
  EXPECT_LT(party("7f"), party("80"));  // bytes compare unsigned
  EXPECT_EQ(party("abcd"), party("abcd"));
  // The repeated 01 collapses into one entry, but 0100 stays separate: a trailing zero byte is
  // part of the identity.
  std::unordered_set<PartyId> set{party("01"), party("01"), party("0100")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<PartyId>{}(party("abcd")), std::hash<PartyId>{}(party("abcd")));
}

TEST(PartyId, WireFormsAreTheByteVector) {
  EXPECT_EQ(core::to_hex(*serde::compact::encode(party("abcdef"))), "03abcdef");
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(party("abcdef"))), "0300000000000000abcdef");
  // 251 is 0xfb, the very value that marks a two-byte length in the compact form. It therefore
  // cannot stand for itself and is written as fb followed by fb00.
  const PartyId long_id(std::vector<std::uint8_t>(251, 0x11));
  EXPECT_EQ(core::to_hex(*serde::compact::encode(long_id)).substr(0, 6), "fbfb00");
  for (const auto& p : {party(""), party("abcdef"), long_id}) {
    EXPECT_EQ(*serde::compact::decode<PartyId>(*serde::compact::encode(p)), p);
    EXPECT_EQ(*serde::fixed::decode<PartyId>(*serde::fixed::encode(p)), p);
  }
  EXPECT_EQ(serde::compact::decode<PartyId>(*core::from_hex("03abcd")).error().display(),
            "io error: unexpected end of file");
}

// Identifiers on both sides of the length held inside the value, against the byte vectors they
// stand for: copies, moves and assignments between every pair of lengths keep the bytes, the order
// and the wire form of the vector.
TEST(PartyId, ShortAndLongIdsBehaveAsTheirByteVectors) {
  const std::vector<std::size_t> lengths = {0, 1, 7, 38, 39, 40, 41, 64, 300};
  std::vector<std::vector<std::uint8_t>> vectors;
  for (const std::size_t n : lengths) {
    std::vector<std::uint8_t> v(n);
    // The start value depends on the length, so a shorter vector is not simply a prefix of a
    // longer one. The cast wraps the sum to 8 bits.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(0xa0 + n + 7 * i);
    vectors.push_back(v);
    if (n > 0) {  // the same bytes with the last one changed: differs only past the first n - 1
      // Flipping the top bit also makes the order of the pair depend on comparing bytes as
      // unsigned.
      v.back() ^= 0x80;
      vectors.push_back(v);
    }
  }
  for (const auto& a : vectors) {
    SCOPED_TRACE(a.size());
    const PartyId id(a);
    EXPECT_EQ(std::vector<std::uint8_t>(id.bytes().begin(), id.bytes().end()), a);
    EXPECT_EQ(*serde::compact::encode(id), *serde::compact::encode(a));
    EXPECT_EQ(*serde::fixed::encode(id), *serde::fixed::encode(a));
    EXPECT_EQ(*serde::compact::decode<PartyId>(*serde::compact::encode(a)), id);
    EXPECT_EQ(*serde::fixed::decode<PartyId>(*serde::fixed::encode(a)), id);

    PartyId copy = id;
    PartyId moved = std::move(copy);
    EXPECT_EQ(moved, id);
    // Reading a moved-from id is allowed here because its state is fixed: it must be empty, for
    // short and long ids alike.
    EXPECT_TRUE(copy.bytes().empty());  // NOLINT(bugprone-use-after-move): a moved-from id is empty
    for (const auto& b : vectors) {
      const PartyId other(b);
      EXPECT_EQ(id == other, a == b);
      EXPECT_EQ(id < other, a < b);
      if (a == b) {
        EXPECT_EQ(std::hash<PartyId>{}(id), std::hash<PartyId>{}(other));
      }
      PartyId assigned(b);
      // The target already holds an id of another length, so the pairs cover replacing short with
      // long and long with short.
      assigned = id;
      EXPECT_EQ(assigned, id);
      PartyId move_assigned(b);
      PartyId source = other;
      move_assigned = std::move(source);
      EXPECT_EQ(move_assigned, other);
      // The target is assigned a second time, so it must let go of what it received from the first
      // move.
      move_assigned = std::move(assigned);
      EXPECT_EQ(move_assigned, id);
    }
    PartyId self(a);
    // Assigning through a reference keeps the self-assignment from being obvious to the compiler,
    // which might warn about it.
    const PartyId& alias = self;
    self = alias;
    EXPECT_EQ(self, id);
  }
}

TEST(PartyCollection, KeepsPartyOrderRefusesDuplicatesAndCompletesAtExpected) {
  PartyCollection<std::string> c(2);
  ASSERT_TRUE(c.add(party("02"), "two"));
  EXPECT_FALSE(c.is_complete());
  ASSERT_TRUE(c.add(party("01"), "one"));
  EXPECT_TRUE(c.is_complete());
  auto dup = c.add(party("01"), "again");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), DuplicatePartyShare{party("01")});
  // Party 02 was added first, yet 01 comes out first. The refused duplicate left the stored "one"
  // untouched.
  auto entries = std::move(c).into_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (std::pair<PartyId, std::string>{party("01"), "one"}));
  EXPECT_EQ(entries[1], (std::pair<PartyId, std::string>{party("02"), "two"}));

  PartyCollection<int> over(2);
  for (const char* p : {"03", "01", "02"}) ASSERT_TRUE(over.add(party(p), 0));
  // Completeness means exactly the expected count. A third party is still accepted, but 3 of 2 no
  // longer counts as complete.
  EXPECT_FALSE(over.is_complete());
}

}  // namespace
