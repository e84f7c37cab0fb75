/*
 * Checks the transport records as text and as bytes: send and receive messages must describe
 * themselves without their payload, and transport errors must survive the fixed encoding. Error
 * cases sit in tables whose rows pair a value with its exact hex and debug text, and the same
 * bytes are then decoded and compared with the original. Malformed bytes go the other way and must
 * be refused. The last table covers peer-to-peer errors, which have display and debug texts but
 * are not encoded here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.hpp"
#include "cvm_runtime/services/transport/provider/p2p_error.hpp"
#include "cvm_runtime/services/transport/provider/receive_transport_message.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "serde/serde.hpp"

namespace {

using namespace cvm_runtime::services::transport::provider;
using basic_types::PartyId;

// The expected texts call to_base58() on this same value, so the tests fix where the identifier
// appears, not how base58 spells it.
const PartyId party(std::vector<std::uint8_t>{0x00, 0x24, 0x08, 0x01, 0x12, 0x20, 0xaa});

TEST(TransportRecords, TextFormsNeverShowThePayload) {
  std::vector<std::uint8_t> big(4096, 0x5a);
  auto send = SendTransportMessage::make(party, big);
  EXPECT_EQ(send.debug(), "SendTransportMessage { receiver: " + party.to_base58() + ", payload: <omit> error: None }");
  auto recv = ReceiveTransportMessage::make(party, big);
  // The quotes inside the description must come out escaped: the debug text holds a backslash
  // before each one.
  recv.error = TransportError::can_not_send("no \"route\"");
  EXPECT_EQ(recv.debug(), "ReceiveTransportMessage { sender: " + party.to_base58() +
                              ", payload: <omit> error: Some(CanNotSendMessage { description: Some(\"no "
                              "\\\"route\\\"\") }) }");
}

TEST(TransportRecords, LoopedBackMessageKeepsOwnPartyAndPayload) {
  // The receiver of the sent message becomes the sender of the looped one, and no error is set.
  auto m = ReceiveTransportMessage::looped_back(SendTransportMessage::make(party, {1, 2, 3}));
  EXPECT_EQ(m.sender, party);
  EXPECT_EQ(m.payload, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(m.error);
}

TEST(TransportRecords, ErrorEncodingAndDebugTable) {
  struct Case {
    TransportError error;
    std::string hex;
    std::string debug;
  };
  // The fixed form is a four-byte little-endian index, then for an optional text one tag byte, an
  // eight-byte length and the characters. So "ab" under index 1 gives 01000000, 01,
  // 0200000000000000, 6162, while an absent text stops after tag 00.
  const std::vector<Case> cases{
      {TransportError::not_started(), "00000000", "TransportNotStarted"},
      {TransportError::can_not_send(std::nullopt), "0100000000", "CanNotSendMessage { description: None }"},
      {TransportError::can_not_send("ab"),
       "0100000001"
       "0200000000000000"
       "6162",
       "CanNotSendMessage { description: Some(\"ab\") }"},
      {TransportError::retry_time_overflow(), "02000000", "RetryTimeOverflow"},
      {TransportError::deserialization_failed("x"),
       "0300000001"
       "0100000000000000"
       "78",
       "TransportMessageDeserializationFailed { description: Some(\"x\") }"},
  };
  for (const auto& c : cases) {
    auto bytes = serde::fixed::encode(c.error);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(core::to_hex(*bytes), c.hex) << c.debug;
    EXPECT_EQ(c.error.debug(), c.debug);
    auto back = serde::fixed::decode<TransportError>(*bytes);
    ASSERT_TRUE(back) << c.debug;
    EXPECT_EQ(*back, c.error);
  }
}

TEST(TransportRecords, UnknownErrorIndexAndTruncationFail) {
  // Two indices out of range (4 is the first past the end), then index 1 with no option tag, then
  // a text that announces 5 bytes but holds one, 61.
  for (std::string hex : {"04000000", "ffffffff", "01000000", "0100000001050000000000000061"}) {
    auto bytes = core::from_hex(hex);
    ASSERT_TRUE(bytes);
    auto r = serde::fixed::decode<TransportError>(*bytes);
    EXPECT_FALSE(r) << hex;
  }
  auto bad = serde::fixed::decode<TransportError>(*core::from_hex("04000000"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("expected variant index 0 <= i < 4"), std::string::npos)
      << bad.error().display();
}

TEST(P2PErrorText, DisplayAndDebug) {
  struct Case {
    P2PError e;
    std::string display, debug;
  };
  const std::vector<Case> cases{
      {P2PError::missing_parameter("transport_sender"), "P2P transport parameter transport_sender is missing",
       "MissingParameter(\"transport_sender\")"},
      {P2PError::empty_bootnodes(), "Bootnodes not defined", "EmptyBootnodes"},
      {P2PError::empty_kademlia_response(), "Empty kademlia response", "EmptyKademliaResponse"},
      {P2PError::dial_not_whitelisted_peer("12D3Koo"), "Tried to dial not whitelisted peer: 12D3Koo",
       "DialNotWhitelistedPeer(\"12D3Koo\")"},
      {P2PError::pending_request_value_key_not_found("7"), "unknown pending_request_value key 7",
       "PendingRequestValueKeyNotFound(\"7\")"},
      {P2PError::multiaddr_parsing("failed to parse given multiaddress string 'x'"),
       "wrong multiaddr format failed to parse given multiaddress string 'x'",
       "MultiaddrParsingError(\"failed to parse given multiaddress string 'x'\")"},
      {P2PError::address_parsing("a"), "wrong address format a", "AddressParsingError(\"a\")"},
      {P2PError::invalid_peer_id("bad"), "Invalid peer id: bad", "InvalidPeerId(\"bad\")"},
      {P2PError::cannot_create_keypair("k"), "Cannot create keypair: k", "CannotCreateKeypair(\"k\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.display(), c.display);
    EXPECT_EQ(c.e.debug(), c.debug);
    // Conversion to the general error must keep the display text unchanged, and the next check
    // keeps that text on one line.
    EXPECT_EQ(c.e.to_general().display(), c.display);
    EXPECT_EQ(c.e.display().find('\n'), std::string::npos);
  }
}

}  // namespace
