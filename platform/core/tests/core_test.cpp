#include <gtest/gtest.h>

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

TEST(Display, FormatsThroughFmt) { EXPECT_EQ(fmt::format("<{}>", Named{}), "<named>"); }

}  // namespace
