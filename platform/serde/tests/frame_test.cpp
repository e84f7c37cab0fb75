/*
 * Tests the frame around a compact body: one leading byte that names the encoding, then the
 * encoded value. The fixture registers a size observer that appends to a shared list, so the tests
 * can check what was reported as well as what was decoded. They cover malformed frames, trailing
 * bytes and the size limit, which applies when encoding but not when decoding.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <variant>

#include "serde/frame.hpp"
#include "test_support.hpp"

namespace frame_test {

using serde_test::bytes;

struct A {
  std::uint32_t n = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(n);
  }
  friend bool operator==(const A&, const A&) = default;
};
using Envelope = std::variant<A, A, A, A, A>;

std::mutex seen_mutex;
std::vector<std::pair<std::string, std::size_t>> seen;
// Copies the operation name, because a string_view need not outlive the call.
void record(std::string_view operation, std::size_t size) {
  std::lock_guard lock(seen_mutex);
  seen.emplace_back(std::string(operation), size);
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    // The list is shared by all the tests here, so it is emptied before the observer can add to
    // it.
    seen.clear();
    serde::frame::set_size_observer(&record);
  }
  void TearDown() override { serde::frame::set_size_observer(nullptr); }
};

TEST_F(Frame, RefusesMalformedFramesWithTheirTexts) {
  struct Case {
    const char* hex;
    const char* text;
  };
  // The first byte is judged before the body: "01" and "07" fail on it alone, while "00" gets as
  // far as the missing variant index. "0005" names index 5, one past the last of five.
  const Case cases[] = {
      {"", "decoding: empty input"},
      {"07", "decoding: unknown encoding: 7"},
      {"01", "decoding: unknown encoding: 1"},
      {"ff00", "decoding: unknown encoding: 255"},
      {"00", "decoding: io error: unexpected end of file"},
      {"0005", "decoding: invalid value: integer `5`, expected variant index 0 <= i < 5"},
  };
  for (const auto& c : cases) {
    auto r = serde::frame::decode<Envelope>(bytes(c.hex));
    ASSERT_FALSE(r) << c.hex;
    EXPECT_EQ(r.error().display(), c.text) << c.hex;
  }
  // Refused frames are reported to the observer too, even the empty one with size 0.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0], (std::pair<std::string, std::size_t>{"incoming", 0}));
}

TEST_F(Frame, TrailingBytesAreIgnoredAndCounted) {
  // 00 is the encoding, 02 the variant index and 07 the field n; aa and bb are left over. The
  // alternatives are all the same type, so the index alone tells them apart.
  auto r = serde::frame::decode<Envelope>(bytes("000207aabb"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index(), 2u);
  EXPECT_EQ(std::get<2>(*r).n, 7u);
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::size_t>{"incoming", 5}));
}

TEST_F(Frame, TheLimitBindsTheBodyOnly) {
  // A byte string of n >= 65,536 bytes has a 5-byte length prefix.
  std::vector<std::uint8_t> body(serde::frame::size_limit - 5, 0x5a);
  auto ok = serde::frame::encode(body);
  ASSERT_TRUE(ok);
  // The prefix and content fill the limit exactly, and the encoding byte comes on top.
  EXPECT_EQ(ok->size(), serde::frame::size_limit + 1);
  EXPECT_EQ((*ok)[0], 0);
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::size_t>{"outgoing", serde::frame::size_limit + 1}));

  const std::size_t observed = seen.size();
  // One more byte takes the body to one over the limit.
  body.push_back(0x5a);
  auto too_big = serde::frame::encode(body);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().display(), "encoding: the size limit has been reached");
  EXPECT_EQ(seen.size(), observed);  // a failed encode records nothing

  // The reader has no limit: a well-formed larger frame decodes.
  std::vector<std::uint8_t> big{0};
  // Builds the oversized frame by hand, since the frame encoder has just refused this body.
  serde::encode_append<serde::Compact>(body, big);
  auto back = serde::frame::decode<std::vector<std::uint8_t>>(big);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), body.size());
}

}  // namespace frame_test
