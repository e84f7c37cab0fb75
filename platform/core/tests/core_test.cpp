#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/display.hpp"
#include "core/hex.hpp"
#include "core/secret_bytes.hpp"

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

TEST(Display, FormatsThroughFmt) { EXPECT_EQ(fmt::format("<{}>", Named{}), "<named>"); }

}  // namespace
