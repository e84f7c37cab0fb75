// `HeldEncoding::matches` against the plain oracle: two values match exactly when their whole
// compact encodings are equal, for share lists that differ anywhere (first byte, last byte, a tag,
// one tuple more or fewer) and are long enough to be written in many pieces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cvm_sm/held_encoding.hpp"
#include "serde/serde.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace {

using ShareLists = std::vector<variables::EncodedBlindingFactorShares>;

// `n` tuples of 8 value bytes each, of tag `modulo`, every byte from a running counter.
variables::EncodedBlindingFactorShares shares(std::size_t n,
                                              math::EncodedModulo modulo = math::EncodedModulo::U64SophiePrime) {
  math::PackedRingTuples tuples(modulo, 8, n);
  auto values = tuples.values_mut();
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i * 7 + 1);
  auto extras = tuples.extras_mut();
  for (std::size_t i = 0; i < extras.size(); ++i) extras[i] = static_cast<std::uint8_t>(i);
  return {std::move(tuples)};
}

TEST(HeldEncoding, MatchesExactlyTheValuesOfTheSameBytes) {
  const ShareLists held{shares(1000), shares(3)};
  struct Case {
    const char* name;
    std::function<ShareLists()> other;
  };
  const std::vector<Case> cases{
      {"the same", [&] { return held; }},
      {"first value byte changed",
       [&] {
         auto a = held;
         a[0].shares.values_mut()[0] ^= 1;
         return a;
       }},
      {"last extra byte changed",
       [&] {
         auto a = held;
         a[1].shares.extras_mut()[2] ^= 0x80;
         return a;
       }},
      {"another tag",
       [&] {
         return ShareLists{shares(1000, math::EncodedModulo::U64SafePrime), shares(3)};
       }},
      {"one tuple fewer",
       [&] {
         return ShareLists{shares(1000), shares(2)};
       }},
      {"one tuple more",
       [&] {
         return ShareLists{shares(1000), shares(4)};
       }},
      {"a list more",
       [&] {
         return ShareLists{shares(1000), shares(3), shares(0)};
       }},
      {"its first list only", [&] { return ShareLists{shares(1000)}; }},
      {"nothing", [] { return ShareLists{}; }},
  };
  const auto kept = cvm_sm::HeldEncoding::of(held);
  ASSERT_TRUE(kept);
  const auto bytes = serde::compact::encode(held);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(kept->size(), bytes->size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto other = c.other();
    const auto other_bytes = serde::compact::encode(other);
    ASSERT_TRUE(other_bytes);
    EXPECT_EQ(kept->matches(other), *other_bytes == *bytes);
  }
  // The empty value: held, it matches only itself.
  const auto empty = cvm_sm::HeldEncoding::of(ShareLists{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->matches(ShareLists{}));
  EXPECT_FALSE(empty->matches(held));
}

// Values whose bytes are a prefix of the held ones, or go on past them, do not match.
struct OneByte {
  std::uint8_t a = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(a);
  }
};
struct TwoBytes {
  std::uint8_t a = 0, b = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(a, b);
  }
};

TEST(HeldEncoding, ShorterOrLongerBytesDoNotMatch) {
  const auto one = serde::compact::encode(OneByte{5});
  const auto two = serde::compact::encode(TwoBytes{5, 9});
  ASSERT_TRUE(one && two);
  ASSERT_EQ(std::vector<std::uint8_t>(two->begin(), two->begin() + static_cast<std::ptrdiff_t>(one->size())), *one);
  const auto held_one = cvm_sm::HeldEncoding::of(OneByte{5});
  const auto held_two = cvm_sm::HeldEncoding::of(TwoBytes{5, 9});
  ASSERT_TRUE(held_one && held_two);
  EXPECT_TRUE(held_one->matches(OneByte{5}));
  EXPECT_FALSE(held_one->matches(TwoBytes{5, 9}));
  EXPECT_TRUE(held_two->matches(TwoBytes{5, 9}));
  EXPECT_FALSE(held_two->matches(OneByte{5}));
}

}  // namespace
