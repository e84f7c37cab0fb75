#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/display.hpp"
#include "core/hex.hpp"
#include "core/inline_wiped_bytes.hpp"
#include "core/secret_bytes.hpp"
#include "core/shared_bytes.hpp"

namespace {

struct Named {
  std::string display() const { return "named"; }
};

TEST(Hex, RoundTripsAndRefusesMalformedText) {
  const std::vector<std::uint8_t> bytes{0x00, 0xab, 0xff, 0x10};
  EXPECT_EQ(core::to_hex(bytes), "00abff10");
  EXPECT_EQ(core::from_hex("00ABff10"), bytes);
  EXPECT_EQ(core::from_hex("0x00abff10"), bytes);
  EXPECT_EQ(core::from_hex(""), std::vector<std::uint8_t>{});
  for (const char* bad : {"0", "zz", "0x1", "g0"}) EXPECT_FALSE(core::from_hex(bad).has_value()) << bad;
}

// Bytes held in a vector taken over and in an owner of another type behave alike: copies share the
// buffer, a moved-from holder is empty, the owner goes with the last holder, and `take` hands out
// the vector itself only when it is the sole holder's vector (a copy otherwise).
TEST(SharedBytes, HoldersOfAVectorAndOfAnOwnerShareTheBufferUntilTheLastLetsGo) {
  const std::vector<std::uint8_t> bytes{5, 6, 7, 8};
  struct Owner {
    std::vector<std::uint8_t> held;
    bool* gone;
    ~Owner() { *gone = true; }
  };
  for (const bool in_owner : {false, true}) {
    SCOPED_TRACE(in_owner ? "in an owner" : "a vector");
    bool gone = false;
    core::SharedBytes a;
    const std::uint8_t* where = nullptr;
    if (in_owner) {
      auto owner = std::make_shared<Owner>(bytes, &gone);
      where = owner->held.data() + 1;
      a = core::SharedBytes::in_owner(std::move(owner), where, 3);
    } else {
      auto v = std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end());
      where = v.data();
      a = core::SharedBytes(std::move(v));
    }
    const std::vector<std::uint8_t> expected(bytes.begin() + 1, bytes.end());
    EXPECT_EQ(a.data(), where);
    EXPECT_TRUE(a == expected);
    core::SharedBytes b = a;
    EXPECT_TRUE(b.shares_with(a));
    EXPECT_EQ(b.data(), where);
    core::SharedBytes c = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_FALSE(a.shares_with(c));
    EXPECT_TRUE(c.shares_with(b));
    // Two holders: a copy, never the buffer itself.
    auto copied = core::SharedBytes(c).take();
    EXPECT_EQ(copied, expected);
    EXPECT_NE(copied.data(), where);
    b = core::SharedBytes();
    EXPECT_FALSE(gone);
    // The last holder: the vector itself, or a copy of what lives in an owner, which then goes.
    auto last = std::move(c).take();
    EXPECT_EQ(last, expected);
    EXPECT_EQ(last.data() == where, !in_owner);
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(gone, in_owner);
  }
  EXPECT_TRUE(core::SharedBytes::in_owner(std::make_shared<int>(1), nullptr, 0).empty());
}

TEST(SecretBytes, MovedFromIsEmptyAndCopiesAreEqual) {
  const std::uint8_t raw[] = {1, 2, 3};
  core::SecretBytes a{std::span<const std::uint8_t>(raw)};
  core::SecretBytes b = a;
  EXPECT_EQ(a, b);
  core::SecretBytes c = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(c, b);
}

TEST(SecretBytes, EqualityReadsContentAndSize) {
  using B = std::vector<std::uint8_t>;
  struct Case {
    B a, b;
    bool equal;
  };
  const std::vector<Case> cases{
      {{}, {}, true},
      {{1, 2, 3}, {1, 2, 3}, true},
      {{1, 2, 3}, {9, 2, 3}, false},  // first byte differs
      {{1, 2, 3}, {1, 2, 9}, false},  // last byte differs
      {{1, 2, 3}, {1, 2}, false},
      {{0}, {}, false},
      {B(4096, 7), B(4096, 7), true},
  };
  for (const auto& c : cases) {
    const core::SecretBytes a{std::span<const std::uint8_t>(c.a)}, b{std::span<const std::uint8_t>(c.b)};
    EXPECT_EQ(a == b, c.equal) << c.a.size() << " vs " << c.b.size();
    EXPECT_EQ(core::constant_time_equal(c.a.data(), c.b.data(), std::min(c.a.size(), c.b.size())),
              std::equal(c.a.begin(), c.a.begin() + std::min(c.a.size(), c.b.size()), c.b.begin()));
  }
}

TEST(InlineWipedBytes, HoldsUpToItsCapacityAndWipesWhatItLets) {
  using B = core::InlineWipedBytes<4>;
  const std::vector<std::uint8_t> three{7, 8, 9}, five{1, 2, 3, 4, 5};
  B a{three};
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.end()), three);
  EXPECT_EQ(core::to_hex(a), "070809");
  // Too many bytes: `assign` refuses and leaves it empty; construction throws.
  EXPECT_FALSE(a.assign(five.data(), five.size()));
  EXPECT_TRUE(a.empty());
  EXPECT_THROW(B{five}, std::length_error);
  EXPECT_TRUE(a.assign(five.data(), 4));
  // A shorter value leaves no byte of the longer one behind: equality reads all four bytes.
  B b{three};
  EXPECT_TRUE(b.assign(three.data(), 2));
  EXPECT_EQ(b, B(std::vector<std::uint8_t>{7, 8}));
  EXPECT_EQ(b.data()[2], 0);
  // Moved-from values are wiped and empty; copies are equal; size is part of equality.
  B c = a;
  EXPECT_EQ(c, a);
  B d = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(a.data()[0], 0);
  EXPECT_EQ(d, c);
  c = std::move(b);
  EXPECT_EQ(c.size(), 2u);
  EXPECT_EQ(b.data()[0], 0);  // NOLINT(bugprone-use-after-move)
  EXPECT_NE(B{}, B(std::vector<std::uint8_t>{0}));
}

TEST(Display, FormatsThroughFmt) { EXPECT_EQ(fmt::format("<{}>", Named{}), "<named>"); }

}  // namespace
