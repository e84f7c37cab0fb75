// Interop with an independent libp2p implementation: a js-libp2p node on 127.0.0.1.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>

#include "core/hex.hpp"
#include "echo.hpp"
#include "node_peer.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p/websocket.hpp"
#include "run_async.hpp"
#include "testkit/certificate.hpp"

namespace {

using namespace p2p;
using nlohmann::json;
using request_response::Bytes;

// 16 MiB, or 16777216 bytes.
constexpr std::size_t kBig = 16 << 20;

// Test data that the js peer must produce by the same formula. i * 7 repeats every 256 bytes; i >>
// 13 adds one more for each 8192 bytes, so swapping neighbouring blocks of that size changes the
// content. Bytes 0, 1 and 8192 are 0, 7 and 1.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  return b;
}

std::string sha256_hex(const Bytes& b) {
  std::uint8_t d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, b.data(), b.size());
  return core::to_hex(std::span<const std::uint8_t>(d, sizeof d));
}

using test::echo_handler;
using test::read_all;

// Reads the whole stream and answers "<length> <sha256 hex>", as the js peer's sink does.
ProtocolHandler sink_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    auto all = co_await read_all(*s);
    // The read ends when the sender closes its writing side; a failed read gets no answer at all.
    if (!all) co_return;
    const std::string answer = std::to_string(all->size()) + " " + sha256_hex(*all);
    // The span borrows from answer, which stays alive in the coroutine frame until the write is
    // done.
    co_await s->write(std::span(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()));
    co_await s->close_write();
  };
}

// Records each request with its sender and answers one zero byte. seen is borrowed and must
// outlive the handler.
request_response::Handler acknowledger(std::vector<std::pair<PeerId, Bytes>>* seen) {
  return [seen](const PeerId& peer, Bytes req) -> Task<Result<Bytes>> {
    seen->emplace_back(peer, std::move(req));
    co_return Bytes{0x00};
  };
}

// Throws away events of other types while it waits, so callers must ask for events in the order
// they occur. It has no time limit of its own.
template <class E>
Task<E> wait_for_event(Swarm& s) {
  for (;;) {
    auto e = co_await s.next_event();
    if (auto* x = std::get_if<E>(&e)) co_return *x;
  }
}

TEST(Interop, JsLibp2pPeerBothDirections) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  test::run_async(
      [](asio::io_context& io) -> Task<void> {
        test::NodePeer js(io);
        auto hello = co_await js.start();
        // gtest's ASSERT macros use a plain return, which a coroutine may not contain; hence
        // EXPECT followed by a check and co_return.
        EXPECT_TRUE(hello) << "js-libp2p peer did not start";
        if (!hello) co_return;
        const auto js_id = PeerId::from_base58((*hello)["peer"].get<std::string>());
        EXPECT_TRUE(js_id);
        auto js_addr = Multiaddr::parse((*hello)["addrs"][0].get<std::string>());
        EXPECT_TRUE(js_addr);
        if (!js_id || !js_addr) co_return;

        Swarm ours(io.get_executor(), identity::Keypair::generate());
        ours.handle("/echo/1", echo_handler());
        ours.handle("/sink/1", sink_handler());
        // Declared before transport so that it is destroyed after it, since the handler writes
        // into it.
        std::vector<std::pair<PeerId, Bytes>> seen;
        request_response::RequestResponse transport(ours, request_response::transport_message_config(),
                                                    acknowledger(&seen));
        // Port 0 asks the system for a free port; listen holds the address with the real one,
        // which js is told to dial.
        auto listen = ours.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
        EXPECT_TRUE(listen);
        if (!listen) co_return;
        const std::string our_id = ours.local_peer_id().to_base58();

        // --- js dials us ---
        const json cmd1 = {{"cmd", "dial"}, {"addr", listen->to_string() + "/p2p/" + our_id}};
        auto dialled = co_await js.call(cmd1);
        EXPECT_TRUE(dialled && dialled->value("peer", "") == our_id) << (dialled ? dialled->dump() : "no answer");
        // The event may already be queued by the time js has answered. Our side accepted the
        // connection, so the endpoint is Listener.
        auto est = co_await wait_for_event<swarm_event::ConnectionEstablished>(ours);
        EXPECT_EQ(est.peer, *js_id);
        EXPECT_EQ(est.endpoint, Endpoint::Listener);

        const json cmd2 = {{"cmd", "echo"}, {"peer", our_id}, {"size", 1 << 20}};
        auto echo = co_await js.call(cmd2);
        EXPECT_TRUE(echo && echo->value("ok", false)) << (echo ? echo->dump() : "no answer");

        const json cmd3 = {{"cmd", "sink"}, {"peer", our_id}, {"size", kBig}};
        auto sink = co_await js.call(cmd3);
        // js is given just the size and builds the pattern itself; our sink answers 16777216, a
        // space and the digest. The same text is expected later, when the roles are swapped.
        const std::string want = std::to_string(kBig) + " " + sha256_hex(pattern(kBig));
        EXPECT_TRUE(sink && sink->value("response", "") == want) << (sink ? sink->dump() : "no answer");

        // Our acknowledgement, byte for byte as it crossed the stream: the frame 01 00.
        const json cmd5 = {
            {"cmd", "request"}, {"peer", our_id}, {"protocol", "/transport-message/1"}, {"hex", "0a0b0c"}};
        auto req = co_await js.call(cmd5);
        // 01 is the length prefix and 00 the one-byte body from acknowledger().
        EXPECT_TRUE(req && req->value("response", "") == "0100") << (req ? req->dump() : "no answer");
        EXPECT_EQ(seen.size(), 1u);
        if (!seen.empty()) {
          EXPECT_EQ(seen[0].first, *js_id);
          // The handler gets the body without its length prefix.
          const Bytes want_request = {0x0a, 0x0b, 0x0c};
          EXPECT_EQ(seen[0].second, want_request);
        }

        ours.disconnect(*js_id);
        // Waiting for the close makes the dial below open a new connection, and takes this event
        // off the queue so that a later wait does not mistake it for its own.
        co_await wait_for_event<swarm_event::ConnectionClosed>(ours);

        // --- we dial js ---
        const Multiaddr js_full = js_addr->peer_id() ? *js_addr : js_addr->with(multiaddr_component::P2p(*js_id));
        auto peer = co_await ours.dial(js_full);
        EXPECT_TRUE(peer) << peer.error().display();
        if (!peer) co_return;
        EXPECT_EQ(*peer, *js_id);

        auto s = co_await ours.open_stream(*js_id, "/echo/1");
        EXPECT_TRUE(s) << s.error().display();
        if (s) {
          const Bytes data = pattern(1 << 20);
          EXPECT_TRUE(co_await (*s)->write(data));
          // Closes just our writing side, which tells js that the input is complete; the echo can
          // still arrive the other way.
          EXPECT_TRUE(co_await (*s)->close_write());
          auto back = co_await read_all(**s);
          EXPECT_TRUE(back && *back == data);
        }

        // 16 MiB to js through Yamux flow control; js answers with length and digest.
        auto sk = co_await ours.open_stream(*js_id, "/sink/1");
        EXPECT_TRUE(sk) << sk.error().display();
        if (sk) {
          const Bytes data = pattern(kBig);
          EXPECT_TRUE(co_await (*sk)->write(data));
          EXPECT_TRUE(co_await (*sk)->close_write());
          auto answer = co_await read_all(**sk);
          EXPECT_TRUE(answer);
          if (answer) {
            EXPECT_EQ(std::string(answer->begin(), answer->end()), want);
          }
        }

        // Our request, as js received it, and js's acknowledgement body.
        const Bytes payload = {1, 2, 3, 250};
        auto ack = co_await transport.send_request(*js_id, payload);
        EXPECT_TRUE(ack) << ack.error().display();
        if (ack) {
          EXPECT_EQ(*ack, Bytes(1, 0x00));
        }
        // A no-op command makes sure the event line has arrived.
        const json cmd4 = {{"cmd", "dial"}, {"addr", js_full.to_string()}};
        co_await js.call(cmd4);
        bool found = false;
        for (const auto& e : js.events)
          if (e.value("event", "") == "request" && e.value("from", "") == our_id) {
            found = true;
            // 04 is the length prefix, then come 1, 2, 3 and 250, which is fa in hex.
            EXPECT_EQ(e.value("hex", ""), "04010203fa");
          }
        EXPECT_TRUE(found);

        // Our requests propose their protocol without waiting for js's answer: a request too large
        // for one write goes through, and one on a protocol js does not know is refused with that
        // protocol (small or large), leaving the connection in use.
        Bytes big_request = pattern(100'000);
        auto big = co_await transport.send_request(*js_id, std::move(big_request));
        EXPECT_TRUE(big && *big == Bytes(1, 0x00)) << (big ? "unexpected body" : big.error().display());
        auto unknown_cfg = request_response::transport_message_config();
        unknown_cfg.protocol = "/not-known/1";
        // No handler is passed: this instance is here to send requests, not to serve them.
        request_response::RequestResponse unknown(ours, unknown_cfg);
        for (const std::size_t size : {std::size_t(4), std::size_t(100'000)}) {
          Bytes request = pattern(size);
          auto refused = co_await unknown.send_request(*js_id, std::move(request));
          EXPECT_FALSE(refused) << "size " << size;
          if (!refused) {
            EXPECT_EQ(refused.error().kind(), ErrorKind::Unsupported) << size << ": " << refused.error().display();
            EXPECT_EQ(refused.error().cause(), "/not-known/1");
          }
        }
        EXPECT_TRUE(ours.is_connected(*js_id));
        // A refused protocol must cost its own stream and not the connection; a normal request
        // afterwards proves it.
        auto after = co_await transport.send_request(*js_id, payload);
        EXPECT_TRUE(after) << after.error().display();

        // A dial that names another peer is refused after the handshake.
        ours.disconnect(*js_id);
        co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
        // The address still reaches js, but the random id cannot match the identity js proves in
        // the handshake.
        const Multiaddr wrong_addr = js_addr->without_peer_id().with(multiaddr_component::P2p(PeerId::random()));
        auto wrong = co_await ours.dial(wrong_addr);
        EXPECT_FALSE(wrong);
        if (!wrong) {
          EXPECT_EQ(wrong.error().kind(), ErrorKind::PeerIdMismatch) << wrong.error().display();
        }
      },
      std::chrono::seconds(120));
}

// WebSocket and secure WebSocket with js-libp2p, each side dialing the other: the js node dials our
// /ws and /wss listeners and runs an echo through us; we dial its /ws and /tls/ws listeners, as it announces them
// (by address and through /dns4/localhost) and run an echo through it. The TLS certificate is made
// for this run and trusted by both sides explicitly.
TEST(Interop, JsLibp2pOverWebSocketAndSecureWebSocket) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  // Both names are needed because the dials below use localhost as well as the IP address, and
  // each must match the certificate.
  const auto cert = testkit::make_self_signed_certificate("localhost", "DNS:localhost,IP:127.0.0.1");
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("p2p_ws_interop_" + std::to_string(::getpid()));
  // js gets the PEM files by path, while our side takes the same certificate as DER from memory.
  cert.write_to(dir);
  auto server_tls = websocket::server_tls_from_der(cert.key_der, {cert.cert_der});
  // The certificate is self-signed, so it is itself the root to trust.
  auto client_tls = websocket::client_tls({cert.cert_der});
  // Both are dereferenced inside the coroutine, so the test stops here if either failed.
  ASSERT_TRUE(server_tls && client_tls);
  const json options = {{"ws", true},
                        {"wss", {{"cert", (dir / "cert.pem").string()}, {"key", (dir / "key.pem").string()}}},
                        {"ca", (dir / "cert.pem").string()}};
  test::run_async(
      [&](asio::io_context& io) -> Task<void> {
        test::NodePeer js(io, "tests/p2p/libp2p_peer.mjs", options.dump());
        auto hello = co_await js.start();
        CO_ASSERT_TRUE(hello) << "js-libp2p peer did not start";
        const auto js_id = PeerId::from_base58((*hello)["peer"].get<std::string>());
        CO_ASSERT_TRUE(js_id);
        std::optional<Multiaddr> js_ws, js_wss;
        for (const auto& a : (*hello)["addrs"]) {
          const std::string text = a.get<std::string>();
          // Tested first because "/tls/ws/p2p/..." also contains "/ws/" and would land in the
          // other branch. An address that does not parse becomes an empty Multiaddr, which the
          // assertion below catches.
          if (text.find("/tls/ws") != std::string::npos) {  // js announces secure WebSocket as /tls/ws
            js_wss = Multiaddr::parse(text).value_or(Multiaddr());
          } else if (text.find("/ws/") != std::string::npos) {
            js_ws = Multiaddr::parse(text).value_or(Multiaddr());
          }
        }
        CO_ASSERT_TRUE(js_ws && js_wss && !js_ws->empty() && !js_wss->empty()) << hello->dump();
        // Parsing and printing must keep /tls/ws as announced and not turn it into /wss.
        EXPECT_NE(js_wss->to_string().find("/tls/ws/p2p/"), std::string::npos) << js_wss->to_string();

        SwarmConfig config;
        config.websocket_server_tls = *server_tls;
        config.websocket_client_tls = *client_tls;
        for (const char* listen : {"/ip4/127.0.0.1/tcp/0/ws", "/ip4/127.0.0.1/tcp/0/wss"}) {
          SCOPED_TRACE(listen);
          // A node of its own each time: js would reuse a connection to a peer it already knows.
          Swarm ours(io.get_executor(), identity::Keypair::generate(), config);
          ours.handle("/echo/1", echo_handler());
          const std::string our_id = ours.local_peer_id().to_base58();
          auto addr = ours.listen(*Multiaddr::parse(listen));
          CO_ASSERT_TRUE(addr) << addr.error().display();
          const json dial = {{"cmd", "dial"}, {"addr", addr->to_string() + "/p2p/" + our_id}};
          auto dialled = co_await js.call(dial);
          if (!dialled || dialled->value("peer", "") != our_id) {
            // Empties the queue without waiting, to report why the connection failed; this has to
            // come before the assertion, which leaves the coroutine.
            while (auto e = ours.poll_event())
              if (auto* x = std::get_if<swarm_event::IncomingConnectionError>(&*e))
                ADD_FAILURE() << "incoming connection failed: " << x->error.display();
          }
          CO_ASSERT_TRUE(dialled && dialled->value("peer", "") == our_id) << (dialled ? dialled->dump() : "no answer");
          auto est = co_await wait_for_event<swarm_event::ConnectionEstablished>(ours);
          EXPECT_EQ(est.peer, *js_id);
          EXPECT_EQ(est.address.components().size(), 3u);  // /ip4/.../tcp/.../ws or /wss
          const json echo = {{"cmd", "echo"}, {"peer", our_id}, {"size", 300'000}};
          auto echoed = co_await js.call(echo);
          EXPECT_TRUE(echoed && echoed->value("ok", false)) << (echoed ? echoed->dump() : "no answer");
        }

        // One dialing node serves all four combinations; it needs no listener or handler of its
        // own.
        Swarm ours(io.get_executor(), identity::Keypair::generate(), config);
        for (const Multiaddr& base : {*js_ws, *js_wss}) {
          for (bool dns : {false, true}) {
            // Works on a copy and swaps the first part alone: /ip4/.../tcp/N/ws becomes
            // /dns4/localhost/tcp/N/ws, with port and peer id unchanged.
            auto c = base.components();
            if (dns) c[0] = multiaddr_component::Dns4{"localhost"};
            const Multiaddr target(c);
            SCOPED_TRACE(target.to_string());
            auto peer = co_await ours.dial(target);
            CO_ASSERT_TRUE(peer) << peer.error().display();
            EXPECT_EQ(*peer, *js_id);
            auto s = co_await ours.open_stream(*js_id, "/echo/1");
            CO_ASSERT_TRUE(s) << s.error().display();
            const Bytes payload = pattern(300'000);
            EXPECT_TRUE(co_await (*s)->write(payload));
            EXPECT_TRUE(co_await (*s)->close_write());
            // js has to end the stream after echoing, which is what lets read_all() return.
            auto back = co_await read_all(**s);
            EXPECT_TRUE(back && *back == payload);
            // Without a full disconnect the next pass could use the open connection and leave its
            // own transport untested.
            ours.disconnect(*js_id);
            co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
          }
        }
      },
      std::chrono::seconds(120));
  // Removed after the run, since js is given paths into this directory.
  std::filesystem::remove_all(dir);
}

}  // namespace
