/*
 * Checks Multiaddr's text and binary forms against each other. Accepted text is parsed, printed,
 * encoded and decoded again, and the result must equal the first parse; two encodings are also
 * pinned byte for byte. Malformed text and bytes must give a false result, and the last test
 * covers reading and dropping a trailing peer id.
 */
#include <gtest/gtest.h>

#include "p2p/multiaddr.hpp"

namespace {

using p2p::Multiaddr;

TEST(Multiaddr, ParsesPrintsAndRoundTripsBinary) {
  const std::string id = "12D3KooWAci9ysKWVhMwrFmRSxvbQaxx7b17YGBVoT8TMM6bRtu7";
  struct Case {
    // An empty `printed` means the text must come back unchanged; it is filled in only where
    // printing normalises, as when /ipfs/ becomes /p2p/ or a trailing slash goes.
    std::string text, printed;
  };
  const std::vector<Case> cases = {
      {"/ip4/127.0.0.1/tcp/4001", ""},
      {"/ip4/1.2.3.4/tcp/80/ws", ""},
      {"/ip6/::1/tcp/0", ""},
      {"/ip6/2001:0db8:0000:0000:0000:0000:0000:0001/tcp/9/wss", "/ip6/2001:db8::1/tcp/9/wss"},
      {"/dns/node.example.com/tcp/443/wss/p2p/" + id, ""},
      {"/dns4/node.example.com/tcp/443/tls/ws/p2p/" + id, ""},
      {"/dns4/a.b/tcp/1", ""},
      {"/dns6/a.b/tcp/65535/", "/dns6/a.b/tcp/65535"},
      {"/ip4/10.0.0.1/tcp/4001/p2p/" + id + "/p2p-circuit/p2p/" + id, ""},
      {"/p2p/" + id, ""},
      {"/ipfs/" + id, "/p2p/" + id},
  };
  for (const auto& c : cases) {
    auto m = Multiaddr::parse(c.text);
    // ASSERT rather than EXPECT, since the next lines dereference `m`; the message, and so
    // `m.error()`, is evaluated only on failure.
    ASSERT_TRUE(m) << c.text << ": " << m.error().display();
    EXPECT_EQ(m->to_string(), c.printed.empty() ? c.text : c.printed);
    auto back = Multiaddr::from_bytes(m->to_bytes());
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, *m);
  }
  // Binary form of /ip4/127.0.0.1/tcp/4001 from the multiaddr tables.
  EXPECT_EQ(Multiaddr::parse("/ip4/127.0.0.1/tcp/4001")->to_bytes(),
            (std::vector<std::uint8_t>{0x04, 127, 0, 0, 1, 0x06, 0x0f, 0xa1}));
  // /tls is code 448, /ws 477 (as js-libp2p writes /ip4/127.0.0.1/tcp/443/tls/ws).
  EXPECT_EQ(Multiaddr::parse("/ip4/127.0.0.1/tcp/443/tls/ws")->to_bytes(),
            (std::vector<std::uint8_t>{0x04, 127, 0, 0, 1, 0x06, 0x01, 0xbb, 0xc0, 0x03, 0xdd, 0x03}));
}

TEST(Multiaddr, RefusesMalformedText) {
  for (const char* text :
       {"", "ip4/1.2.3.4", "/ip4", "/ip4/1.2.3", "/ip4/::1/tcp/80", "/ip4/1.2.3.4/tcp/65536", "/ip4/1.2.3.4/tcp/-1",
        "/ip4/1.2.3.4/tcp/8a", "/ip4/1.2.3.4/tcp", "/udp/53", "/p2p/xyz", "/dns/", "/ip6/fe80::1%eth0/tcp/1", "//"}) {
    EXPECT_FALSE(Multiaddr::parse(text)) << text;
  }
  // Code 0x04 (ip4) needs four address bytes and only two follow.
  EXPECT_FALSE(Multiaddr::from_bytes(std::vector<std::uint8_t>{0x04, 127, 0}));
  // Code 0x35 (dns) takes a varint length: 0xff 0x01 is 127 + 128 = 255, with no bytes after it.
  EXPECT_FALSE(Multiaddr::from_bytes(std::vector<std::uint8_t>{0x35, 0xff, 0x01}));
  // A varint code of 0x19 + 128 = 153, with nothing after it.
  EXPECT_FALSE(Multiaddr::from_bytes(std::vector<std::uint8_t>{0x99, 0x01}));
}

TEST(Multiaddr, PeerIdHelpers) {
  const std::string id = "12D3KooWAci9ysKWVhMwrFmRSxvbQaxx7b17YGBVoT8TMM6bRtu7";
  auto m = Multiaddr::parse("/ip4/1.2.3.4/tcp/80/p2p/" + id);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->peer_id());
  EXPECT_EQ(m->peer_id()->to_base58(), id);
  EXPECT_EQ(m->without_peer_id().to_string(), "/ip4/1.2.3.4/tcp/80");
  EXPECT_FALSE(m->without_peer_id().peer_id());
}

}  // namespace
