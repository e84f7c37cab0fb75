// Misbehaving peers, each wrong in one precise way, against our swarm: every one is refused with an
// error and a closed connection, in bounded time.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "p2p/multistream.hpp"
#include "p2p/noise.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p/tcp.hpp"
#include "run_async.hpp"

namespace {

using namespace p2p;
using request_response::Bytes;

const Multiaddr kLoopback = *Multiaddr::parse("/ip4/127.0.0.1/tcp/0");

SwarmConfig quick() {
  SwarmConfig c;
  c.upgrade_timeout = std::chrono::milliseconds(400);
  return c;
}

template <class E>
Task<E> wait_for_event(Swarm& s) {
  for (;;) {
    auto e = co_await s.next_event();
    if (auto* x = std::get_if<E>(&e)) co_return *x;
  }
}

// Reads until the peer closes; true when it did (end of stream or a reset connection).
Task<bool> closed_by_peer(ByteStream& s) {
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n || *n == 0) co_return true;
  }
}

// The legitimate steps of a dialler up to a secure channel, by hand.
Task<Result<noise::SecureConnection>> secure_channel(const Multiaddr& addr, const identity::Keypair& key) {
  auto tcp = co_await tcp::dial(addr, std::chrono::seconds(5));
  if (!tcp) co_return std::unexpected(tcp.error());
  std::shared_ptr<ByteStream> io(std::move(*tcp));
  if (auto r = co_await multistream::select(*io, noise::kProtocol); !r) co_return std::unexpected(r.error());
  co_return co_await noise::handshake(io, key, noise::Role::Initiator);
}

void put_header(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t flags, std::uint32_t id,
                std::uint32_t length) {
  const std::uint8_t h[12] = {0,
                              type,
                              static_cast<std::uint8_t>(flags >> 8),
                              static_cast<std::uint8_t>(flags),
                              static_cast<std::uint8_t>(id >> 24),
                              static_cast<std::uint8_t>(id >> 16),
                              static_cast<std::uint8_t>(id >> 8),
                              static_cast<std::uint8_t>(id),
                              static_cast<std::uint8_t>(length >> 24),
                              static_cast<std::uint8_t>(length >> 16),
                              static_cast<std::uint8_t>(length >> 8),
                              static_cast<std::uint8_t>(length)};
  out.insert(out.end(), h, h + 12);
}

TEST(Hostile, StalledHandshakeIsCutByTheUpgradeTimeout) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    if (!addr) co_return;
    // Inbound: a peer that connects and says nothing.
    auto silent = co_await tcp::dial(*addr, std::chrono::seconds(5));
    EXPECT_TRUE(silent);
    if (!silent) co_return;
    auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
    EXPECT_EQ(err.error.kind(), ErrorKind::Timeout) << err.error.display();
    EXPECT_TRUE(co_await closed_by_peer(**silent));

    // Outbound: a listener that accepts and never answers.
    auto listener = tcp::TcpListener::bind(io.get_executor(), kLoopback);
    if (!listener) co_return;
    std::unique_ptr<tcp::TcpStream> held;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto c = co_await (*listener)->accept();
          if (c) held = std::move(*c);
        },
        asio::detached);
    const auto start = std::chrono::steady_clock::now();
    auto dialled = co_await ours.dial((*listener)->local_address());
    EXPECT_FALSE(dialled);
    if (!dialled) {
      EXPECT_EQ(dialled.error().kind(), ErrorKind::Timeout) << dialled.error().display();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    if (held) {
      EXPECT_TRUE(co_await closed_by_peer(*held));
    }
  });
}

TEST(Hostile, WrongNoiseSignatureIsRefusedInBothRoles) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    if (!addr) co_return;
    const auto liar = identity::Keypair::generate();
    const std::array<std::uint8_t, 32> other_static{7};

    // As initiator: the third message signs some other static key.
    {
      auto tcp = co_await tcp::dial(*addr, std::chrono::seconds(5));
      if (!tcp) co_return;
      std::shared_ptr<ByteStream> io_stream(std::move(*tcp));
      EXPECT_TRUE(co_await multistream::select(*io_stream, noise::kProtocol));
      noise::HandshakeState hs(noise::Role::Initiator);
      auto m1 = hs.write_message({});
      EXPECT_TRUE(co_await noise::write_frame(*io_stream, *m1));
      auto m2 = co_await noise::read_frame(*io_stream);
      EXPECT_TRUE(m2);
      if (!m2) co_return;
      EXPECT_TRUE(hs.read_message(*m2));
      auto m3 = hs.write_message(noise::make_payload(liar, other_static));
      EXPECT_TRUE(co_await noise::write_frame(*io_stream, *m3));
      auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
      EXPECT_EQ(err.error.kind(), ErrorKind::Handshake) << err.error.display();
      EXPECT_NE(err.error.cause().find("signature"), std::string::npos);
      EXPECT_TRUE(co_await closed_by_peer(*io_stream));
    }
    // As responder: the second message signs some other static key; we never send the third.
    {
      auto listener = tcp::TcpListener::bind(io.get_executor(), kLoopback);
      if (!listener) co_return;
      bool saw_third = false;
      asio::co_spawn(
          io,
          [&]() -> Task<void> {
            auto c = co_await (*listener)->accept();
            if (!c) co_return;
            std::shared_ptr<ByteStream> s(std::move(*c));
            if (!co_await multistream::accept(*s, [](std::string_view p) { return p == noise::kProtocol; })) co_return;
            noise::HandshakeState hs(noise::Role::Responder);
            auto m1 = co_await noise::read_frame(*s);
            if (!m1 || !hs.read_message(*m1)) co_return;
            auto m2 = hs.write_message(noise::make_payload(liar, other_static));
            if (!co_await noise::write_frame(*s, *m2)) co_return;
            auto m3 = co_await noise::read_frame(*s);
            saw_third = m3.has_value();
          },
          asio::detached);
      auto dialled = co_await ours.dial((*listener)->local_address());
      EXPECT_FALSE(dialled);
      if (!dialled) {
        EXPECT_EQ(dialled.error().kind(), ErrorKind::Handshake) << dialled.error().display();
      }
      EXPECT_FALSE(saw_third);
    }
    EXPECT_TRUE(ours.connected_peers().empty());
  });
}

TEST(Hostile, YamuxWindowViolationClosesTheConnectionWithGoAway) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    if (!addr) co_return;
    auto sec = co_await secure_channel(*addr, identity::Keypair::generate());
    EXPECT_TRUE(sec) << sec.error().display();
    if (!sec) co_return;
    EXPECT_TRUE(co_await multistream::select(*sec->stream, "/yamux/1.0.0"));
    co_await wait_for_event<swarm_event::ConnectionEstablished>(ours);

    // Open stream 1 and announce one byte more than any window we were given.
    std::vector<std::uint8_t> frames;
    put_header(frames, 1, 1, 1, 0);
    put_header(frames, 0, 0, 1, SwarmConfig{}.yamux.max_stream_window + 1);
    EXPECT_TRUE(co_await sec->stream->write(frames));

    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
    EXPECT_TRUE(closed.cause && closed.cause->kind() == ErrorKind::InvalidData);
    if (closed.cause) {
      EXPECT_NE(closed.cause->cause().find("window"), std::string::npos) << closed.cause->display();
    }
    // What we sent before closing ends with GoAway(protocol error).
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto n = co_await sec->stream->read_some(buf);
      if (!n || *n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    // multistream answer, then yamux frames: find the last header.
    EXPECT_GE(got.size(), 12u);
    if (got.size() < 12) co_return;
    const std::vector<std::uint8_t> last(got.end() - 12, got.end());
    const std::vector<std::uint8_t> go_away = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(last, go_away);
  });
}

TEST(Hostile, OversizedFramesAreRefusedFromTheirLength) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    int handled = 0;
    request_response::RequestResponse rr(ours, request_response::transport_message_config(),
                                         [&handled](const PeerId&, Bytes) -> Task<Result<Bytes>> {
                                           ++handled;
                                           co_return Bytes(1, 0);
                                         });
    auto addr = ours.listen(kLoopback);
    if (!addr) co_return;

    // A negotiation message far above its limit: the connection is refused before Noise.
    {
      auto tcp = co_await tcp::dial(*addr, std::chrono::seconds(5));
      if (!tcp) co_return;
      std::vector<std::uint8_t> msg;
      varint::append(msg, 19);
      const std::string header = "/multistream/1.0.0\n";
      msg.insert(msg.end(), header.begin(), header.end());
      varint::append(msg, 1'000'000);
      EXPECT_TRUE(co_await (*tcp)->write(msg));
      auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
      EXPECT_EQ(err.error.kind(), ErrorKind::InvalidData) << err.error.display();
      EXPECT_TRUE(co_await closed_by_peer(**tcp));
    }

    // A request frame announcing 1,000,000,001 bytes: the stream is reset, no byte of body read.
    auto sec = co_await secure_channel(*addr, identity::Keypair::generate());
    if (!sec) co_return;
    EXPECT_TRUE(co_await multistream::select(*sec->stream, "/yamux/1.0.0"));
    auto session = yamux::Session::start(sec->stream, true, {}, io.get_executor());
    auto s = session->open_stream();
    EXPECT_TRUE(s);
    if (!s) co_return;
    EXPECT_TRUE(co_await multistream::select(**s, "/transport-message/1"));
    std::vector<std::uint8_t> prefix;
    varint::append(prefix, 1'000'000'001);
    EXPECT_TRUE(co_await (*s)->write(prefix));
    std::vector<std::uint8_t> buf(16);
    auto r = co_await (*s)->read_some(buf);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Closed) << r.error().display();
    }
    EXPECT_EQ(handled, 0);
    session->close();
  });
}

}  // namespace
