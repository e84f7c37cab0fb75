// One party's answer held flat: references in order and out of order, repeats refused either way,
// lookups, decoding straight from the wire form, and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "variables/secrets/reference_shares.hpp"

namespace reference_shares_test {

using S = math::U64SophiePrime;
using Tuple = math::RingTuple<S>;
using Answer = variables::ReferenceShares<S>;
using Reference = execution_engine::jit_compiler::SecretReferenceIdentifier;

std::vector<Tuple> tuples(std::uint64_t seed, std::size_t n) {
  std::vector<Tuple> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(
        Tuple{math::ModularNumber<S>::from_u64(seed * 1000 + i), math::GF256(static_cast<std::uint8_t>(seed + i))});
  return out;
}
variables::EncodedBlindingFactorShares wire_form(const std::vector<Tuple>& ts) {
  variables::EncodedBlindingFactorShares out;
  for (const Tuple& t : ts)
    out.shares.push_back(math::EncodedRingTuple{t.prime_element.encode(), t.binary_ext_element.value()});
  return out;
}

// The entries lie one after the other from the start of the answer's buffer, `references` of them
// holding `shares` tuples in all: nothing is left between them by an entry that was refused.
void expect_packed(const Answer& answer, std::size_t references, std::size_t shares) {
  ASSERT_EQ(answer.size(), references);
  std::size_t next = 0;
  for (const auto& entry : answer) {
    EXPECT_EQ(entry.first, next) << entry.reference.debug();
    next += entry.count;
  }
  EXPECT_EQ(next, shares);
}

// The same references added in ascending order, in descending order and shuffled: every one found
// with its own tuples, a repeat refused without a change, a missing one not found.
TEST(ReferenceShares, EveryOrderFindsEachReferenceOnceWithItsTuples) {
  const std::vector<Reference> ascending = {{"a", 0, 0}, {"a", 0, 1}, {"a", 1, 0}, {"ab", 0, 0}, {"b", 0, 2}};
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 0, 4, 1, 3}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    Answer answer;
    answer.reserve(order.size());
    for (const std::size_t i : order)
      ASSERT_TRUE(answer.emplace(ascending[i], variables::BlindingFactorShares<S>(tuples(i, i + 1))));
    // The last one again, then every one again.
    EXPECT_FALSE(answer.emplace(ascending[order.back()], variables::BlindingFactorShares<S>(tuples(99, 3))));
    for (const std::size_t i : order) {
      EXPECT_FALSE(answer.emplace(ascending[i], variables::BlindingFactorShares<S>(tuples(99, 3))));
      EXPECT_FALSE(*answer.emplace_encoded(ascending[i], wire_form(tuples(99, 3))));
    }
    ASSERT_EQ(answer.size(), order.size());
    for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(answer[k].reference, ascending[order[k]]);
    for (std::size_t i = 0; i < ascending.size(); ++i) {
      const auto* entry = answer.find(ascending[i]);
      ASSERT_NE(entry, nullptr);
      const auto held = answer.shares(*entry);
      EXPECT_EQ(std::vector<Tuple>(held.begin(), held.end()), tuples(i, i + 1));
    }
    EXPECT_EQ(answer.find(Reference{"a", 0, 2}), nullptr);
    EXPECT_EQ(answer.find(Reference{"", 0, 0}), nullptr);
    EXPECT_EQ(answer.find(Reference{"c", 0, 0}), nullptr);
    // A copy holds the same, and stays whole when the original goes.
    auto copy = std::make_unique<Answer>(answer);
    EXPECT_TRUE(*copy == answer);
    Answer assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_TRUE(assigned == answer);
    EXPECT_TRUE(assigned.emplace(Reference{"z", 0, 0}, variables::BlindingFactorShares<S>(tuples(7, 2))));
    EXPECT_FALSE(assigned == answer);
    expect_packed(assigned, 6, 17);
    for (const auto& entry : answer) {
      ASSERT_NE(assigned.find(entry.reference), nullptr) << entry.reference.debug();
      EXPECT_TRUE(std::ranges::equal(assigned.shares(*assigned.find(entry.reference)), answer.shares(entry)));
    }
    const auto added = assigned.shares(*assigned.find(Reference{"z", 0, 0}));
    EXPECT_EQ(std::vector<Tuple>(added.begin(), added.end()), tuples(7, 2));
  }
}

// Decoding from the wire form: the tuples as decoded one by one; a tuple of another width leaves
// nothing behind, and the reference may then be added.
TEST(ReferenceShares, DecodesFromTheWireFormOrLeavesNothing) {
  for (const bool in_order : {true, false}) {
    SCOPED_TRACE(in_order ? "ascending" : "after an entry out of order");
    Answer answer;
    ASSERT_TRUE(*answer.emplace_encoded(Reference{"m", 0, 0}, wire_form(tuples(1, 2))));
    if (!in_order) {
      ASSERT_TRUE(*answer.emplace_encoded(Reference{"a", 0, 0}, wire_form(tuples(2, 1))));
    }
    auto bad = wire_form(tuples(3, 4));
    bad.shares.modify(
        2, [](auto& t) { t.prime_element = math::ModularNumber<math::U128SophiePrime>::from_u64(5).encode(); });
    const Reference x{"x", 0, 0};
    const auto refused = answer.emplace_encoded(x, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), bad.shares[2].prime_element.template decode<S>().error().display());
    EXPECT_EQ(answer.find(x), nullptr);
    EXPECT_EQ(answer.size(), in_order ? 1u : 2u);
    // Every tuple of another tag, or of another width: held flat, refused all the same.
    for (const auto& other : {math::ModularNumber<math::U64SafePrime>::from_u64(5).encode(),
                              math::ModularNumber<math::U128SophiePrime>::from_u64(5).encode()}) {
      variables::EncodedBlindingFactorShares uniform;
      for (int i = 0; i < 3; ++i) uniform.shares.push_back(math::EncodedRingTuple{other, 1});
      ASSERT_TRUE(uniform.shares.packed());
      const auto wrong = answer.emplace_encoded(x, uniform);
      ASSERT_FALSE(wrong.has_value()) << other.debug();
      EXPECT_EQ(wrong.error().display(), other.template decode<S>().error().display());
      EXPECT_EQ(answer.find(x), nullptr);
    }
    ASSERT_TRUE(*answer.emplace_encoded(x, wire_form(tuples(3, 4))));
    const auto held = answer.shares(*answer.find(x));
    EXPECT_EQ(std::vector<Tuple>(held.begin(), held.end()), tuples(3, 4));
    expect_packed(answer, in_order ? 2 : 3, in_order ? 6 : 7);
    answer.clear();
    EXPECT_TRUE(answer.empty());
    EXPECT_EQ(answer.find(x), nullptr);
  }
}

// A canonical list of more than one share held flat is kept as it came: its bytes are the plain
// values (little-endian) of the tuples it was made from, and each share read from it is that tuple
// in Montgomery form again. Any other list is decoded, as `emplace_encoded` does it. Answers compare
// by their tuples whichever way each side holds them.
TEST(ReferenceShares, CanonicalListsOfManySharesAreKeptInTheirBytes) {
  using Number = math::ModularNumber<S>;
  // Values at both ends of the field, so that a plain value read as Montgomery form (or the other
  // way) shows.
  const auto edge = [](std::size_t n) {
    std::vector<Tuple> out = tuples(5, n);
    if (n > 0) out[0].prime_element = Number::from_u64(0);
    if (n > 1) out[n - 1].prime_element = Number::from_u64(0) - Number::from_u64(1);
    return out;
  };
  struct Case {
    const char* name;
    std::size_t count;
    bool records;  // held as records rather than flat
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no share", 0, false, false},
      {"one share", 1, false, false},
      {"two shares", 2, false, true},
      {"1,025 shares", 1025, false, true},
      {"two shares as records", 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Tuple> ts = edge(c.count);
    auto list = wire_form(ts);
    if (c.records && !ts.empty()) {
      const auto first = list.shares[0];
      list.shares.modify(0, [](auto& t) { t.prime_element.modulo = math::EncodedModulo::U64SafePrime; });
      list.shares.modify(0, [&](auto& t) { t = first; });
      ASSERT_FALSE(list.shares.packed());
    }
    const auto expected_bytes =
        c.count > 0 ? std::vector<std::uint8_t>(list.shares.values().begin(), list.shares.values().end())
                    : std::vector<std::uint8_t>{};
    Answer kept, decoded;
    ASSERT_TRUE(*decoded.emplace_encoded(Reference{"b", 0, 0}, list));
    ASSERT_TRUE(*kept.emplace_canonical(Reference{"b", 0, 0}, std::move(list)));
    EXPECT_FALSE(*kept.emplace_canonical(Reference{"b", 0, 0}, wire_form(ts)));
    ASSERT_EQ(kept.size(), 1u);
    const auto& entry = kept[0];
    EXPECT_EQ(entry.in_bytes, c.kept);
    EXPECT_EQ(kept.has_bytes(), c.kept);
    ASSERT_EQ(entry.count, c.count);
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_TRUE(kept.tuple(entry, i) == ts[i]) << i;
    if (c.kept) {
      const auto bytes = kept.share_bytes(entry);
      ASSERT_EQ(bytes.count, c.count);
      EXPECT_EQ(std::vector<std::uint8_t>(bytes.prime, bytes.prime + 8 * c.count), expected_bytes);
      for (std::size_t i = 0; i < c.count; ++i) {
        std::uint64_t v = 0;
        std::memcpy(&v, bytes.prime + 8 * i, 8);
        EXPECT_EQ(v, ts[i].prime_element.into_value().limbs[0]) << i;
        EXPECT_EQ(bytes.binary[i], ts[i].binary_ext_element.value()) << i;
      }
    } else {
      const auto held = kept.shares(entry);
      EXPECT_EQ(std::vector<Tuple>(held.begin(), held.end()), ts);
    }
    EXPECT_TRUE(kept == decoded);
    EXPECT_TRUE(decoded == kept);
    const Answer copy = kept;
    EXPECT_TRUE(copy == decoded);
    EXPECT_EQ(kept.debug(), "ReferenceShares(1 references, " + std::to_string(c.count) + " shares)");
    if (c.count == 0) continue;
    // One share changed in either field makes another answer.
    for (const bool binary : {false, true}) {
      auto changed = ts;
      auto& t = changed[c.count / 2];
      if (binary)
        t.binary_ext_element = math::GF256(static_cast<std::uint8_t>(t.binary_ext_element.value() ^ 1));
      else
        t.prime_element += Number::from_u64(1);
      Answer other;
      ASSERT_TRUE(*other.emplace_canonical(Reference{"b", 0, 0}, wire_form(changed)));
      EXPECT_FALSE(other == decoded);
      EXPECT_FALSE(kept == other);
    }
  }
  // A list of another width is not S's canonical form: decoded, and refused as decoding refuses it.
  variables::EncodedBlindingFactorShares wider;
  for (int i = 0; i < 3; ++i)
    wider.shares.push_back(math::EncodedRingTuple{math::ModularNumber<math::U128SophiePrime>::from_u64(5).encode(), 1});
  Answer answer;
  EXPECT_FALSE(answer.emplace_canonical(Reference{"w", 0, 0}, std::move(wider)).has_value());
  EXPECT_TRUE(answer.empty());
}

// The debug form names the counts alone.
TEST(ReferenceShares, DebugFormGivesTheCountsOnly) {
  Answer answer;
  EXPECT_EQ(answer.debug(), "ReferenceShares(0 references, 0 shares)");
  ASSERT_TRUE(answer.emplace(Reference{"a", 0, 0}, variables::BlindingFactorShares<S>(tuples(4, 2))));
  ASSERT_TRUE(answer.emplace(Reference{"b", 0, 0}, variables::BlindingFactorShares<S>(tuples(5, 1))));
  EXPECT_EQ(answer.debug(), "ReferenceShares(2 references, 3 shares)");
}

}  // namespace reference_shares_test
