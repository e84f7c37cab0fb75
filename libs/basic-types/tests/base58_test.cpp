/*
 * Checks Base58 encoding and decoding against an external Node encoder, against hand-picked texts
 * with their exact refusal reasons, and at the 132-byte upper limit. The first two tests decode
 * through PartyId, so they also cover how an id passes on the decoder's errors; the last one calls
 * the base58 functions directly.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "basic_types/base58.hpp"
#include "basic_types/party.hpp"
#include "core/hex.hpp"
#include "testkit/oracle.hpp"

namespace {

using basic_types::PartyId;

TEST(Base58, AgreesWithAnIndependentEncoder) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  std::vector<std::vector<std::uint8_t>> cases = {{},
                                                  {0},
                                                  {0, 0, 1},
                                                  {0xff},
                                                  {0xab, 0xcd, 0xef},
                                                  std::vector<std::uint8_t>(132, 0),
                                                  std::vector<std::uint8_t>(40, 0xff)};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> b(rng() % 80);
    // Roughly one byte in four is forced to zero so that some inputs begin with zero bytes, which
    // Base58 writes as leading '1' characters instead of folding them into the number.
    for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    cases.push_back(b);
  }
  std::string input;
  // Answers are matched to cases by line position, so each case must send exactly one line. The
  // empty input goes as a dash to keep its line from being blank.
  for (const auto& c : cases) input += (c.empty() ? std::string("-") : core::to_hex(c)) + "\n";
  auto out = testkit::run("node tests/oracles/bs58.mjs", input);
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  for (const auto& c : cases) {
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(basic_types::base58::encode(c), expected) << core::to_hex(c);
    // Decoding starts from the oracle's text, not from our own output, so an encoder and decoder
    // that are wrong in matching ways cannot pass.
    auto back = PartyId::from_base58(expected);
    ASSERT_TRUE(back) << expected;
    EXPECT_EQ(std::vector<std::uint8_t>(back->bytes().begin(), back->bytes().end()), c);
  }
}

TEST(Base58, ParsesAndRefusesTheBoundaryTexts) {
  struct Case {
    std::string text;
    std::optional<std::string> hex;  // nullopt: refused
    std::string reason;
  };
  const Case cases[] = {
      {"", "", ""},
      {"112", "000001", ""},
      {"1O", std::nullopt, "Invalid character found"},
      {"0", std::nullopt, "Invalid character found"},
      {"I", std::nullopt, "Invalid character found"},
      {"l", std::nullopt, "Invalid character found"},
      {"1\xc3\xa9", std::nullopt, "Invalid character found"},
      {std::string(200, 'z'), std::nullopt, "Invalid length"},
      {std::string(200, 'z') + "0", std::nullopt, "Invalid length"},  // the overflow comes first
      {std::string(132, '1'), std::string(264, '0'), ""},
      {std::string(133, '1'), std::nullopt, "Invalid length"},
      {std::string(131, '1') + "5R", std::nullopt, "Invalid length"},
  };
  // In the last case '5' is digit 4 and 'R' is digit 24, giving 4 * 58 + 24 = 256, which needs two
  // bytes. With the 131 zero bytes from the leading '1's that makes 133, one past the limit.
  for (const auto& c : cases) {
    auto parsed = PartyId::from_base58(c.text);
    if (c.hex) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(core::to_hex(parsed->bytes()), *c.hex);
      EXPECT_EQ(parsed->to_base58(), c.text);  // every decodable text encodes back to itself
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().reason, c.reason) << c.text;
      EXPECT_EQ(parsed.error().display(), "Not able to decode base58: " + c.reason);
    }
  }
}

TEST(Base58, TheLargest132ByteValueIsAccepted) {
  const std::vector<std::uint8_t> max(132, 0xff);
  const auto text = basic_types::base58::encode(max);
  EXPECT_EQ(*basic_types::base58::decode(text), max);
  // A trailing '1' is the digit zero, so it multiplies the value by 58 and pushes it out of 132
  // bytes.
  EXPECT_EQ(basic_types::base58::decode(text + "1").error(), basic_types::base58::DecodeFailure::InvalidLength);
}

}  // namespace
