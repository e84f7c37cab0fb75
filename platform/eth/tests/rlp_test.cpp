// RLP against the published examples, and the decoder's refusals of non-canonical or truncated input.
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "eth/rlp.hpp"

namespace rlp_test {

using eth::Bytes;
namespace rlp = eth::rlp;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string hex(const Bytes& b) { return core::to_hex(b); }
// The result is dereferenced without a check, so the argument must be well-formed hex, as the
// literals in these tests are.
Bytes unhex(std::string_view h) { return *core::from_hex(h); }

TEST(Rlp, EncodesPublishedExamples) {
  const std::string lorem = "Lorem ipsum dolor sit amet, consectetur adipisicing elit";
  struct Case {
    const char* name;
    Bytes encoded;
    const char* expected;
  };
  // A short string starts with 0x80 plus its length and a short list with 0xc0 plus its payload
  // size: "dog" gives 83, and the two four-byte items of the cat and dog list give c8. A single
  // byte below 0x80 stands for itself, so 15 is 0f while 0x80 needs 8180. Integers drop leading
  // zero bytes, which makes 0 the empty string, 80.
  const Case cases[] = {
      {"dog", rlp::encode_bytes(text("dog")), "83646f67"},
      {"cat dog list", rlp::encode_list({rlp::encode_bytes(text("cat")), rlp::encode_bytes(text("dog"))}),
       "c88363617483646f67"},
      {"empty string", rlp::encode_bytes({}), "80"},
      {"empty list", rlp::encode_list({}), "c0"},
      {"integer 0", rlp::encode_uint(0), "80"},
      {"byte 0x00", rlp::encode_bytes(Bytes{0x00}), "00"},
      {"byte 0x0f", rlp::encode_uint(15), "0f"},
      {"byte 0x80", rlp::encode_uint(0x80), "8180"},
      {"integer 1024", rlp::encode_uint(1024), "820400"},
      {"integer 100000", rlp::encode_uint(100000), "830186a0"},
      {"set of three",
       rlp::encode_list({rlp::encode_list({}), rlp::encode_list({rlp::encode_list({})}),
                         rlp::encode_list({rlp::encode_list({}), rlp::encode_list({rlp::encode_list({})})})}),
       "c7c0c1c0c3c0c1c0"},
      {"56-byte string", rlp::encode_bytes(text(lorem)), nullptr},
  };
  for (const auto& c : cases) {
    // A null expectation marks the row whose expected text is built after the loop.
    if (c.expected) {
      EXPECT_EQ(hex(c.encoded), c.expected) << c.name;
    }
  }
  // Index 11 is the 56-byte row, so a row inserted before it must move this index. 56 is one over
  // the short-form limit: b8 announces one length byte, and 38 is 56.
  EXPECT_EQ(hex(cases[11].encoded), "b838" + core::to_hex(text(lorem)));
  EXPECT_EQ(hex(rlp::encode_uint(
                *eth::from_be_bytes(unhex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20")))),
            "a00102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
  // A list whose payload needs the long form (more than 55 bytes).
  std::vector<Bytes> items(20, rlp::encode_bytes(text("abc")));
  // Twenty items of four bytes each make an 80-byte payload, hence f8 for one length byte and 50
  // for 80.
  EXPECT_EQ(hex(rlp::encode_list(items)).substr(0, 4), "f850");
}

TEST(Rlp, DecodesWhatItEncodes) {
  // The 300-byte string needs two length bytes (b9 012c), and so does the outer list around it.
  const Bytes nested = rlp::encode_list({rlp::encode_bytes(text("cat")),
                                         rlp::encode_list({rlp::encode_uint(1024), rlp::encode_bytes({})}),
                                         rlp::encode_bytes(Bytes(300, 0xab))});
  auto item = rlp::decode(nested);
  ASSERT_TRUE(item.has_value()) << item.error().display();
  ASSERT_TRUE(item->is_list);
  ASSERT_EQ(item->items.size(), 3u);
  EXPECT_EQ(item->items[0].bytes, text("cat"));
  ASSERT_EQ(item->items[1].items.size(), 2u);
  // The decoder returns raw bytes and no integer type: 1024 comes back as 0400.
  EXPECT_EQ(hex(item->items[1].items[0].bytes), "0400");
  EXPECT_TRUE(item->items[1].items[1].bytes.empty());
  EXPECT_EQ(item->items[2].bytes, Bytes(300, 0xab));
}

TEST(Rlp, RejectsMalformedInput) {
  struct Case {
    const char* input;
    const char* detail;
  };
  // Some rows fail in the header, others in the size. In c3836461 the list fits the input, but the
  // string inside claims three bytes and has two. The row starting with bf claims 2^64 - 1 bytes,
  // which would overflow a 64-bit sum of offset and length. In c2c1 the outer list itself is one
  // byte short.
  const Case cases[] = {
      {"", "unexpected end of input"},
      {"8100", "single byte below 0x80 must not be wrapped"},
      {"b80100", "long form used for a short length"},
      {"b90000", "length has a leading zero"},
      {"83646f", "length runs past the input"},
      {"c3836461", "length runs past the input"},
      {"bfffffffffffffffff", "length runs past the input"},
      {"c08080", "trailing bytes after the item"},
      {"c2c1", "length runs past the input"},
  };
  for (const auto& c : cases) {
    auto r = rlp::decode(unhex(c.input));
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error().display(), std::string("invalid RLP: ") + c.detail) << c.input;
  }
  // Nesting beyond the limit is refused, not recursed into.
  Bytes deep = rlp::encode_list({});
  // Each pass wraps the previous result once more, giving 101 lists inside one another.
  for (int i = 0; i < 100; ++i) deep = rlp::encode_list({deep});
  auto r = rlp::decode(deep);
  ASSERT_FALSE(r.has_value());
  // detail holds the bare reason; display() puts "invalid RLP: " before it, as the loop above
  // expects.
  EXPECT_EQ(r.error().detail, "nesting too deep");
}

}  // namespace rlp_test
