// WebSocket and secure WebSocket connections between two swarms, /dns4 dials, TLS settings that do
// not load, port reuse and the idle-connection timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>

#include "echo.hpp"
#include "p2p/swarm.hpp"
#include "p2p/tcp.hpp"
#include "p2p/websocket.hpp"
#include "run_async.hpp"
#include "testkit/certificate.hpp"

namespace {

using namespace p2p;
using Bytes = std::vector<std::uint8_t>;
namespace mc = multiaddr_component;

using test::echo_handler;
using test::read_all;

template <class E>
Task<E> wait_for_event(Swarm& s) {
  for (;;) {
    auto e = co_await s.next_event();
    if (auto* x = std::get_if<E>(&e)) co_return *x;
  }
}

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Sends `size` bytes over a new echo stream and checks they come back unchanged.
Task<bool> echo_roundtrip(Swarm& from, const PeerId& to, std::size_t size) {
  auto s = co_await from.open_stream(to, "/echo/1");
  if (!s) co_return false;
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + (i >> 11));
  if (!co_await (*s)->write(payload) || !co_await (*s)->close_write()) co_return false;
  auto back = co_await read_all(**s);
  co_return back&&* back == payload;
}

// The same address with its first component replaced by /dns4/localhost.
Multiaddr via_dns4(const Multiaddr& a) {
  auto c = a.components();
  c[0] = mc::Dns4{"localhost"};
  return Multiaddr(c);
}

// A certificate for this run, naming localhost and 127.0.0.1.
testkit::TestCertificate make_certificate() {
  return testkit::make_self_signed_certificate("localhost", "DNS:localhost,IP:127.0.0.1");
}

struct Tls {
  testkit::TestCertificate cert;
  std::shared_ptr<const websocket::ServerTls> server;
  std::shared_ptr<const websocket::ClientTls> client;
};

std::optional<Tls> make_tls() {
  auto cert = make_certificate();
  auto server = websocket::server_tls_from_der(cert.key_der, {cert.cert_der});
  auto client = websocket::client_tls({cert.cert_der});
  if (!server || !client) return std::nullopt;
  return Tls{std::move(cert), *server, *client};
}

TEST(WebSocket, SwarmsConnectOverWsAndWssByAddressAndName) {
  auto tls = make_tls();
  ASSERT_TRUE(tls);
  struct Case {
    const char* listen;
    bool dns;
  };
  for (const auto& c : {Case{"/ip4/127.0.0.1/tcp/0/ws", false}, Case{"/ip4/127.0.0.1/tcp/0/ws", true},
                        Case{"/ip4/127.0.0.1/tcp/0/wss", false}, Case{"/ip4/127.0.0.1/tcp/0/wss", true},
                        Case{"/ip4/127.0.0.1/tcp/0", true}}) {
    SCOPED_TRACE(std::string(c.listen) + (c.dns ? " via /dns4/localhost" : ""));
    test::run_async([&](asio::io_context& io) -> Task<void> {
      SwarmConfig config;
      config.websocket_server_tls = tls->server;
      config.websocket_client_tls = tls->client;
      Swarm a(io.get_executor(), identity::Keypair::generate(), config);
      Swarm b(io.get_executor(), identity::Keypair::generate(), config);
      a.handle("/echo/1", echo_handler());
      b.handle("/echo/1", echo_handler());
      auto addr = a.listen(*Multiaddr::parse(c.listen));
      CO_ASSERT_TRUE(addr) << addr.error().display();
      EXPECT_EQ(addr->components().size(), Multiaddr::parse(c.listen)->components().size());
      EXPECT_EQ(a.listen_addresses(), std::vector<Multiaddr>{*addr});
      const Multiaddr target = (c.dns ? via_dns4(*addr) : *addr).with(mc::P2p{a.local_peer_id()});
      auto peer = co_await b.dial(target);
      CO_ASSERT_TRUE(peer) << peer.error().display();
      auto est = co_await wait_for_event<swarm_event::ConnectionEstablished>(a);
      EXPECT_EQ(est.address.components().size(), addr->components().size());  // the remote with /ws or /wss
      // Larger than any one message or Noise frame, both ways over the one connection.
      EXPECT_TRUE(co_await echo_roundtrip(b, a.local_peer_id(), 300'000));
      EXPECT_TRUE(co_await echo_roundtrip(a, b.local_peer_id(), 300'000));
    });
  }
}

TEST(WebSocket, SecureDialsCheckTheCertificate) {
  auto tls = make_tls();
  ASSERT_TRUE(tls);
  const auto other = make_certificate();
  auto stranger = websocket::client_tls({other.cert_der});
  ASSERT_TRUE(stranger);
  test::run_async([&](asio::io_context& io) -> Task<void> {
    SwarmConfig server_config;
    server_config.websocket_server_tls = tls->server;
    Swarm a(io.get_executor(), identity::Keypair::generate(), server_config);
    auto addr = a.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/wss"));
    CO_ASSERT_TRUE(addr) << addr.error().display();
    // A certificate that no trusted one vouches for, and one that names another host.
    SwarmConfig untrusting;
    untrusting.websocket_client_tls = *stranger;
    Swarm b(io.get_executor(), identity::Keypair::generate(), untrusting);
    auto r = co_await b.dial(*addr);
    EXPECT_FALSE(r);
    const auto wrong_name = testkit::make_self_signed_certificate("elsewhere.test", "DNS:elsewhere.test,IP:127.0.0.1");
    auto named = websocket::server_tls_from_der(wrong_name.key_der, {wrong_name.cert_der});
    CO_ASSERT_TRUE(named);
    SwarmConfig named_config;
    named_config.websocket_server_tls = *named;
    Swarm c(io.get_executor(), identity::Keypair::generate(), named_config);
    auto caddr = c.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/wss"));
    CO_ASSERT_TRUE(caddr);
    auto trusting = websocket::client_tls({wrong_name.cert_der});
    CO_ASSERT_TRUE(trusting);
    SwarmConfig trusting_config;
    trusting_config.websocket_client_tls = *trusting;
    Swarm d(io.get_executor(), identity::Keypair::generate(), trusting_config);
    // Dialled by name, the certificate must name that host; it also names 127.0.0.1, so the address
    // dial succeeds.
    const Multiaddr named_target = via_dns4(*caddr).with(mc::P2p{c.local_peer_id()});
    auto by_name = co_await d.dial(named_target);
    EXPECT_FALSE(by_name);
    auto by_ip = co_await d.dial(*caddr);
    EXPECT_TRUE(by_ip) << by_ip.error().display();
  });
}

TEST(WebSocket, TlsSettingsThatDoNotLoadAreErrors) {
  const auto dir = std::filesystem::temp_directory_path() / ("p2p_ws_tls_" + std::to_string(::getpid()));
  const auto cert = make_certificate();
  cert.write_to(dir);
  auto ok = websocket::load_server_tls({{dir / "cert.der"}, dir / "key.der"});
  EXPECT_TRUE(ok) << ok.error().display();

  auto missing = websocket::load_server_tls({{dir / "cert.der"}, dir / "absent.der"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().display().find("absent"), std::string::npos);  // the path is not named
  auto missing_cert = websocket::load_server_tls({{dir / "cert.der", dir / "absent.der"}, dir / "key.der"});
  EXPECT_FALSE(missing_cert);
  // PEM text is not read as DER; a key that is not the certificate's is refused.
  EXPECT_FALSE(websocket::load_server_tls({{dir / "cert.pem"}, dir / "key.der"}));
  EXPECT_FALSE(websocket::load_server_tls({{dir / "cert.der"}, dir / "key.pem"}));
  const auto other = make_certificate();
  EXPECT_FALSE(websocket::server_tls_from_der(other.key_der, {cert.cert_der}));
  EXPECT_FALSE(websocket::server_tls_from_der(cert.key_der, {}));
  EXPECT_FALSE(websocket::client_tls({Bytes{1, 2, 3}}));
  std::filesystem::remove_all(dir);

  // Listening on /wss needs TLS settings; other transports' addresses are no WebSocket address.
  asio::io_context io;
  Swarm s(io.get_executor(), identity::Keypair::generate());
  auto wss = s.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/wss"));
  ASSERT_FALSE(wss);
  EXPECT_EQ(wss.error().kind(), ErrorKind::Denied);
  EXPECT_FALSE(s.listen(*Multiaddr::parse("/dns4/localhost/tcp/0/ws")));
  for (const char* text : {"/ip4/1.2.3.4/tcp/1", "/ip4/1.2.3.4/tcp/1/ws/ws", "/ip4/1.2.3.4/ws"})
    EXPECT_FALSE(websocket::is_websocket(*Multiaddr::parse(text))) << text;
  EXPECT_TRUE(websocket::is_websocket(*Multiaddr::parse("/dns6/a.b/tcp/1/wss")));
}

// A peer that sends a frame announcing a huge message gets no memory for it: the message is refused
// (it is larger than the largest one accepted) or read piece by piece, and the connection ends.
TEST(WebSocket, HugeAnnouncedMessageIsRefused) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    auto addr = a.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/ws"));
    CO_ASSERT_TRUE(addr);
    const Multiaddr tcp_addr = websocket::ws_target(*addr)->tcp;
    auto tcp = co_await tcp::dial(tcp_addr, std::chrono::seconds(10));
    CO_ASSERT_TRUE(tcp);
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const Bytes request(upgrade.begin(), upgrade.end());
    CO_ASSERT_TRUE(co_await (*tcp)->write(request));
    // Binary frame, masked, 64-bit length 2^40.
    const Bytes header{0x82, 0xff, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 1, 2, 3, 4};
    Bytes frame(header.size() + 4096, 0x55);
    std::copy(header.begin(), header.end(), frame.begin());
    co_await (*tcp)->write(frame);
    auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(a);
    EXPECT_FALSE(err.error.display().empty());
    (*tcp)->close();
  });
}

TEST(ConnectionUpkeep, DialsGoOutFromTheListeningPortWithPortReuse) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    SwarmConfig reuse;
    reuse.port_reuse = true;
    Swarm a(io.get_executor(), identity::Keypair::generate(), reuse);
    Swarm b(io.get_executor(), identity::Keypair::generate(), reuse);
    Swarm c(io.get_executor(), identity::Keypair::generate(), reuse);
    auto a_addr = a.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    auto a_ws = a.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/ws"));
    auto b_addr = b.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    auto c_ws = c.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0/ws"));
    CO_ASSERT_TRUE(a_addr && a_ws && b_addr && c_ws);
    // To two peers from the one port; over WebSocket from the WebSocket listener's port.
    CO_ASSERT_TRUE(co_await a.dial(*b_addr));
    auto at_b = co_await wait_for_event<swarm_event::ConnectionEstablished>(b);
    EXPECT_EQ(at_b.address, *a_addr);
    CO_ASSERT_TRUE(co_await a.dial(*c_ws));
    auto at_c = co_await wait_for_event<swarm_event::ConnectionEstablished>(c);
    EXPECT_EQ(at_c.address, *a_ws);
    // Without port reuse the port is the system's choice.
    Swarm d(io.get_executor(), identity::Keypair::generate());
    auto d_addr = d.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    CO_ASSERT_TRUE(d_addr);
    CO_ASSERT_TRUE(co_await d.dial(*b_addr));
    auto from_d = co_await wait_for_event<swarm_event::ConnectionEstablished>(b);
    EXPECT_NE(from_d.address, *d_addr);
  });
}

TEST(ConnectionUpkeep, IdleConnectionsCloseUnlessStreamsOrHoldsKeepThem) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    using namespace std::chrono_literals;
    SwarmConfig idle;
    idle.idle_connection_timeout = 300ms;
    Swarm a(io.get_executor(), identity::Keypair::generate(), idle);
    Swarm b(io.get_executor(), identity::Keypair::generate());
    std::vector<StreamPtr> held;
    b.handle("/hold/1", [&held](StreamPtr s, PeerId) -> Task<void> {
      held.push_back(std::move(s));
      co_return;
    });
    auto addr = b.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    CO_ASSERT_TRUE(addr);
    const PeerId bp = b.local_peer_id();

    // An open stream keeps the connection for several timeouts; once it is gone the connection goes.
    CO_ASSERT_TRUE(co_await a.dial(*addr));
    auto s = co_await a.open_stream(bp, "/hold/1");
    CO_ASSERT_TRUE(s);
    co_await sleep_for(1200ms);  // four idle timeouts pass: the time passing is what is checked
    EXPECT_TRUE(a.is_connected(bp));
    (*s)->reset();
    s = std::unexpected(Error(ErrorKind::Closed, "dropped"));
    held.clear();
    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(a);
    EXPECT_EQ(closed.peer, bp);
    EXPECT_FALSE(a.is_connected(bp));

    // A held peer's idle connection stays, until the hold is released.
    a.keep_alive(bp, true);
    CO_ASSERT_TRUE(co_await a.dial(*addr));
    co_await sleep_for(1200ms);  // four idle timeouts pass, as above
    EXPECT_TRUE(a.is_connected(bp));
    a.keep_alive(bp, false);
    closed = co_await wait_for_event<swarm_event::ConnectionClosed>(a);
    EXPECT_EQ(closed.peer, bp);
  });
}

}  // namespace
