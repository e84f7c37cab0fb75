// Keccak-256, 256-bit quantities, addresses and endpoint URLs.
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "eth/address.hpp"
#include "eth/keccak.hpp"
#include "eth/u256.hpp"
#include "testkit/oracle.hpp"

namespace primitives_test {

using eth::U256;

// Taking a span lets one helper print the fixed-size digests as well as the byte vectors used
// below.
std::string hex(std::span<const std::uint8_t> b) { return core::to_hex(b); }

TEST(Keccak, KnownDigestsAndSelectors) {
  // Keccak-256 (not SHA3-256: SHA3-256("") is a7ffc6f8...).
  EXPECT_EQ(hex(eth::keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  EXPECT_EQ(hex(eth::keccak256("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  struct Case {
    const char* signature;
    const char* selector;
  };
  // A selector is the first four bytes of the signature's hash, so eight hex digits are compared.
  // A struct argument is written as its component types in parentheses, as in (bytes32,uint256)[];
  // field names or spaces would change the hash.
  for (const Case& c :
       {Case{"transfer(address,uint256)", "a9059cbb"}, Case{"bookService(uint256,(bytes32,uint256)[])", "8b54c935"}}) {
    EXPECT_EQ(hex(eth::selector_of(c.signature)), c.selector) << c.signature;
  }
  // An event topic keeps the whole 32-byte hash; here its first and last four bytes are compared.
  const std::string topic = hex(eth::keccak256("ServiceBooked(uint256,address,(bytes32,uint256,uint256)[])"));
  EXPECT_TRUE(topic.starts_with("5807be6d")) << topic;
  EXPECT_TRUE(topic.ends_with("a393dada")) << topic;
}

TEST(Keccak, AgreesWithNobleHashes) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  // Lengths around the 136-byte rate, where padding bugs show.
  std::string input;
  std::vector<std::string> expected;
  // 135 leaves a single byte of padding in the block, 136 fills the block so that padding needs
  // another one, and 272 is exactly two blocks.
  for (std::size_t len : {0, 1, 55, 135, 136, 137, 272, 1000}) {
    std::vector<std::uint8_t> data(len);
    // The pattern depends on the length too, so the inputs are not prefixes of one another. The
    // cast wraps modulo 256: for len 136, i = 17 gives 255 and i = 18 gives 6.
    for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + len);
    // One message per line; the empty message is written as "-" so that its line is not blank.
    input += (len ? hex(data) : "-") + "\n";
    expected.push_back(hex(eth::keccak256(data)));
  }
  auto out = testkit::run("node tests/oracles/eth.mjs keccak", input);
  ASSERT_TRUE(out.has_value());
  std::string want;
  for (const auto& e : expected) want += e + "\n";
  // The output is compared as one string, so the digests must come back in input order, each ended
  // by a newline.
  EXPECT_EQ(*out, want);
}

TEST(U256, TextAndByteForms) {
  const U256 max = std::numeric_limits<U256>::max();
  EXPECT_EQ(eth::to_quantity(0), "0x0");
  EXPECT_EQ(eth::to_quantity(0x1234), "0x1234");
  EXPECT_EQ(eth::to_quantity(max), "0x" + std::string(64, 'f'));
  EXPECT_EQ(eth::parse_quantity("0x0"), U256(0));
  // Leading zeros are accepted when parsing, although to_quantity does not write them.
  EXPECT_EQ(eth::parse_quantity("0x00ff"), U256(255));
  EXPECT_EQ(eth::parse_quantity("0x" + std::string(64, 'f')), max);
  // In turn: no prefix, no digits, digits without the prefix, a character that is not hexadecimal,
  // and a 1 followed by 64 zeros, which is 2^256 and so one past the maximum.
  for (const char* bad : {"", "0x", "12", "0xg1",
                          "0x1"
                          "0000000000000000000000000000000000000000000000000000000000000000"}) {
    EXPECT_FALSE(eth::parse_quantity(bad).has_value()) << bad;
  }
  EXPECT_EQ(eth::to_decimal(U256(100000000000000000ull)), "100000000000000000");
  EXPECT_EQ(eth::parse_decimal("115792089237316195423570985008687907853269984665640564039457584007913129639935"), max);
  // One more than the maximum on the line above must be refused rather than wrap to 0.
  EXPECT_FALSE(eth::parse_decimal("115792089237316195423570985008687907853269984665640564039457584007913129639936"));
  EXPECT_FALSE(eth::parse_decimal("-1"));
  // The minimal form drops leading zero bytes only: 0 becomes no bytes at all, while 0x0400 keeps
  // its low zero byte.
  EXPECT_TRUE(eth::to_minimal_be(0).empty());
  EXPECT_EQ(hex(eth::to_minimal_be(0x0400)), "0400");
  EXPECT_EQ(hex(eth::to_be_bytes(1)), std::string(62, '0') + "01");
  EXPECT_EQ(eth::from_be_bytes(eth::to_be_bytes(max)), max);
  // The value here is zero, so it is the length of 33 bytes that causes the refusal.
  EXPECT_FALSE(eth::from_be_bytes(std::vector<std::uint8_t>(33)).has_value());
}

TEST(Address, Eip55ChecksumVectors) {
  for (const char* text :
       {"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb"}) {
    auto a = eth::Address::parse(text);
    ASSERT_TRUE(a.has_value()) << text;
    EXPECT_EQ(a->to_checksum(), text);
    std::string lower(text);
    // std::tolower is undefined for negative arguments, hence the step through unsigned char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(a->to_hex(), lower);
    // All-lowercase text carries no checksum, yet it must parse to the same address as the
    // mixed-case form.
    EXPECT_EQ(eth::Address::parse(lower), a);
  }
}

TEST(Address, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* cause;
  };
  // The first two texts have 39 and 41 digits. The third has the right length, so it gets as far
  // as the check of the characters.
  for (const Case& c : {Case{"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAe", "expected 40 hexadecimal digits"},
                        Case{"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAedd", "expected 40 hexadecimal digits"},
                        Case{"0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeZ", "not hexadecimal"},
                        // One letter's case flipped: the checksum catches the typo.
                        Case{"0x5AAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "mixed-case checksum does not match"}}) {
    auto a = eth::Address::parse(c.text);
    ASSERT_FALSE(a.has_value()) << c.text;
    EXPECT_EQ(a.error().display(), std::string("invalid address: ") + c.cause);
  }
  // The only letter is the final F, so this text cannot be mixed-case; it is accepted and printed
  // back in lower case.
  auto predeploy = eth::Address::parse("0x420000000000000000000000000000000000000F");
  ASSERT_TRUE(predeploy.has_value());
  EXPECT_EQ(predeploy->to_hex(), "0x420000000000000000000000000000000000000f");
  // A word is 32 bytes: 12 zero bytes (24 digits) on the left, then the 20 address bytes.
  EXPECT_EQ(hex(predeploy->to_word()), std::string(24, '0') + "420000000000000000000000000000000000000f");
}

}  // namespace primitives_test
