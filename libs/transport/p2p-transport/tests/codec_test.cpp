// Message bodies of "/transport-message/1" and "/discover-message/1".
#include <gtest/gtest.h>

#include "p2p_transport/codec.hpp"

namespace {

using namespace p2p_transport::codec;
using TE = TransportError;

// The cases fix the layout: a presence byte, then a four-byte variant index, low byte first.
// Variants with a description add another presence byte and, if it is set, an eight-byte length
// and the text. For "abc" that is 1 + 4 + 1 + 8 + 3 = 17 bytes.
TEST(Codec, AcknowledgementBodies) {
  struct Case {
    MessageAck ack;
    Bytes body;
  };
  const std::vector<Case> cases = {
      {{}, {0x00}},
      {{TE::not_started()}, {0x01, 0x00, 0x00, 0x00, 0x00}},
      {{TE::retry_time_overflow()}, {0x01, 0x02, 0x00, 0x00, 0x00}},
      {{TE::can_not_send(std::nullopt)}, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {{TE::can_not_send("abc")},
       {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a', 'b', 'c'}},
      {{TE::deserialization_failed("ab")}, {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}},
  };
  // Both directions are checked against literal bytes, so a mistake shared by encoder and decoder
  // still shows.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_ack(c.ack), c.body) << c.ack.debug();
    auto back = decode_ack(c.body);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(back) << c.ack.debug();
    EXPECT_EQ(*back, c.ack);
  }
  // The frame of "CanNotSendMessage with abc" announces 17 bytes: the body length.
  EXPECT_EQ(encode_ack({TE::can_not_send("abc")}).size(), 17u);
}

TEST(Codec, AcknowledgementRefusals) {
  // Trailing bytes after a complete acknowledgement are ignored.
  auto trailing = decode_ack(Bytes{0x00, 0xFF});
  ASSERT_TRUE(trailing);
  EXPECT_FALSE(trailing->error);
  const std::vector<Bytes> bad = {
      {0x02},                                                                 // presence byte neither 0 nor 1
      {0x01, 0x04, 0x00, 0x00, 0x00},                                         // variant index 4
      {0x01, 0x01, 0x00},                                                     // ends inside the index
      {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05},                             // ends inside the length
      {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0xFF},  // description not UTF-8
      {},
  };
  for (const auto& b : bad) {
    auto r = decode_ack(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), p2p::ErrorKind::Other);
  }
}

// The error text gives the index where the bad sequence starts and how many of its bytes were
// still acceptable. In 'a', 'b', E2, 82, 'x' the lead byte E2 wants two more bytes, 82 fits and
// 'x' does not: 2 bytes from index 2. Input that ends inside a sequence is called incomplete
// instead.
TEST(Codec, DiscoverRequestKeysMustBeUtf8) {
  struct Case {
    Bytes body;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{'k', 'e', 'y'}, std::nullopt},
      {{0xE2, 0x82, 0xAC}, std::nullopt},
      {{0xFF}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 0xC3}, "incomplete utf-8 byte sequence from index 1"},
      {{'a', 'b', 0xE2, 0x82, 'x'}, "invalid utf-8 sequence of 2 bytes from index 2"},
      {{0xF0, 0x90, 0x80, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {{0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong
  };
  for (const auto& c : cases) {
    auto r = decode_discover_request(c.body);
    // No expected error means the body must decode.
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().display();
      // The key is the whole body, byte for byte, with no length in front.
      EXPECT_EQ(r->key, std::string(c.body.begin(), c.body.end()));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), p2p::ErrorKind::Other);
    EXPECT_EQ(r.error().cause(), "could not extract value: " + *c.error);
  }
}

TEST(Codec, TextForms) {
  EXPECT_EQ((DiscoverValueRequest{"abc"}.debug()), "DiscoverValueRequest(\"abc\")");
  // The extra parentheses are needed: braces do not shield the comma in {1, 2} from the macro,
  // which would see three arguments.
  EXPECT_EQ((DiscoverValueResponse{{1, 2}}.debug()), "DiscoverValueResponse([1, 2])");
  EXPECT_EQ((TransportValueResponse{}.display()),
            "TransportValueResponse: TransportValueResponse(MessageAck { error: None })");
  EXPECT_EQ((MessageAck{TE::can_not_send("x")}.debug()),
            "MessageAck { error: Some(CanNotSendMessage { description: Some(\"x\") }) }");
}

// One message-codec frame at most: its tag byte and a body of 16 MiB (16,777,216 bytes).
TEST(Codec, ProtocolLimits) {
  EXPECT_EQ(transport_protocol().protocol, "/transport-message/1");
  EXPECT_EQ(transport_protocol().max_request_size, 16'777'217u);
  EXPECT_EQ(transport_protocol().max_response_size, 16'777'217u);
  // Discovery requests, whose body is just the key, have a lower limit of their own; the responses
  // share the limit of the transport messages.
  EXPECT_EQ(discover_protocol().protocol, "/discover-message/1");
  EXPECT_EQ(discover_protocol().max_request_size, 1'000'000u);
  EXPECT_EQ(discover_protocol().max_response_size, 16'777'217u);
}

}  // namespace
