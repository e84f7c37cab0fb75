// Identify and circuit relay between our own nodes, and the peers that lie or push past the limits.
#include <gtest/gtest.h>

#include "p2p/framing.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p;

ProtocolHandler echo_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    std::vector<std::uint8_t> buf(16 * 1024);
    for (;;) {
      auto n = co_await s->read_some(buf);
      if (!n || *n == 0) break;
      if (!co_await s->write(std::span(buf).first(*n))) co_return;
    }
    co_await s->close_write();
  };
}

// Sends `size` bytes (at most 256 KiB) over /echo/1 and reads them back; false when the stream breaks.
Task<bool> echo(Swarm& from, PeerId to, std::size_t size) {
  auto s = co_await from.open_stream(to, "/echo/1");
  if (!s) co_return false;
  const std::vector<std::uint8_t> data(size, 0x37);
  std::vector<std::uint8_t> back(size);
  // Written whole before reading: the sizes used stay within the receive windows.
  if (!co_await (*s)->write(data)) co_return false;
  if (!co_await (*s)->close_write()) co_return false;
  auto r = co_await read_exact(**s, back);
  co_return r&& back == data;
}

TEST(Identify, AgentVersionText) {
  struct Case {
    std::int64_t ts;
    const char* date;
  };
  const Case cases[] = {{0, "1970-01-01T00:00:00+00:00"},
                        {1700000000, "2023-11-14T22:13:20+00:00"},
                        {951782400, "2000-02-29T00:00:00+00:00"},
                        {253402300799, "9999-12-31T23:59:59+00:00"}};
  for (const auto& c : cases) {
    auto t = identify::agent_version("linux", "x86_64", std::string(40, 'a'), c.ts);
    ASSERT_TRUE(t) << c.ts;
    EXPECT_EQ(*t, "p2p-transport/0.1.0 (os: linux; arch: x86_64; commit: " + std::string(40, 'a') +
                      "; ts: " + std::to_string(c.ts) + "; date: " + c.date + ")");
  }
  auto bad = identify::agent_version("linux", "x86_64", "c", 253402300800);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().cause(), "Invalid build timestamp");
}

TEST(Identify, PeersLearnEachOthersInformationAndLiarsAreRefused) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackNode a(io.get_executor()), b(io.get_executor());
    auto d = co_await a.swarm.dial(b.full_address());
    CO_ASSERT(d, d.error().display());
    std::optional<identify::Info> got;
    const auto heard_from_b = [&] {
      for (auto& e : a.identify_events)
        if (auto* r = std::get_if<identify::event::Received>(&e); r && r->peer == b.id()) got = r->info;
      return got.has_value();
    };
    CO_ASSERT(co_await test::eventually(heard_from_b), "no Identify information from b");
    EXPECT_EQ(got->protocol_version, "/cvm/identify/0.1.0");
    EXPECT_EQ(got->agent_version, std::string(test::kTestAgent));
    EXPECT_EQ(got->listen_addresses, std::vector<Multiaddr>{b.address});
    EXPECT_TRUE(got->observed_address.has_value());
    EXPECT_TRUE(std::count(got->protocols.begin(), got->protocols.end(), "/cvm/kad/0.1.0"));
    // The announced listen address went into a's routing table.
    EXPECT_NE(a.kad->routing_table().find(b.id()), nullptr);

    // A peer that answers with another node's key, or with an oversized message.
    for (const bool oversized : {false, true}) {
      Swarm liar(io.get_executor(), identity::Keypair::generate());
      auto l = liar.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
      CO_ASSERT(l, "");
      liar.handle(std::string(identify::kProtocol), [oversized](StreamPtr s, PeerId) -> Task<void> {
        identify::Info info;
        info.public_key = identity::Keypair::generate().public_key();
        if (oversized) info.agent_version.assign(9000, 'x');
        auto body = identify::encode(info);
        co_await framing::write_message(*s, body);
        co_await s->close_write();
      });
      const Multiaddr liar_address = l->with(multiaddr_component::P2p{liar.local_peer_id()});
      const PeerId liar_id = liar.local_peer_id();
      auto c = co_await a.swarm.dial(liar_address);
      CO_ASSERT(c, "");
      auto r = co_await a.identify->request(liar_id);
      CO_ASSERT(!r, "a lying answer was accepted");
      EXPECT_EQ(r.error().kind(), oversized ? ErrorKind::InvalidData : ErrorKind::PeerIdMismatch)
          << r.error().display();
    }
  });
}

Task<void> listen_and_dial(test::StackNode& relay, test::StackNode& listener, test::StackNode& dialer) {
  listener.swarm.handle("/echo/1", echo_handler());
  const PeerId listener_id = listener.id();
  const Multiaddr via = relay.full_address().with(multiaddr_component::P2pCircuit{});
  auto addrs = co_await listener.relay_client->listen(via);
  CO_ASSERT(addrs && !addrs->empty(), (addrs ? "no address" : addrs.error().display()));
  const Multiaddr circuit = addrs->front();
  EXPECT_EQ(circuit, via.with(multiaddr_component::P2p{listener.id()}));

  // No reservation: refused.
  const Multiaddr nowhere = via.with(multiaddr_component::P2p{PeerId::random()});
  auto refused = co_await dialer.relay_client->dial(nowhere);
  CO_ASSERT(!refused, "");
  EXPECT_NE(refused.error().cause().find("NO_RESERVATION"), std::string::npos) << refused.error().display();

  auto reached = co_await dialer.relay_client->dial(circuit);
  CO_ASSERT(reached, reached.error().display());
  EXPECT_EQ(*reached, listener.id());
  EXPECT_TRUE(co_await echo(dialer.swarm, listener_id, 100'000));
  EXPECT_EQ(relay.relay_server->circuit_count(), 1u);
}

TEST(Relay, ListenThroughOurRelayAndDialOverTheCircuit) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackNode relay(io.get_executor(), {.relay_server = true});
    test::StackNode listener(io.get_executor(), {.relay_client = true, .listen = false});
    test::StackNode dialer(io.get_executor(), {.relay_client = true, .listen = false});
    co_await listen_and_dial(relay, listener, dialer);
    // Circuits still open end with the nodes; stopping them waits until their last steps have run.
    co_await dialer.stop();
    co_await listener.stop();
    co_await relay.stop();
  });
}

// A reservation flood is cut by the per-peer rate, a circuit past its byte budget is closed, and the
// relay goes on serving others.
Task<void> limits(test::StackNode& relay, test::StackNode& flooder, test::StackNode& other) {
  const Multiaddr via = relay.full_address().with(multiaddr_component::P2pCircuit{});
  for (int i = 0; i < 3; ++i) {
    auto r = co_await flooder.relay_client->listen(via);
    EXPECT_TRUE(r) << i << ": " << r.error().display();
  }
  for (int i = 0; i < 5; ++i) {
    auto r = co_await flooder.relay_client->listen(via);
    CO_ASSERT(!r, "reservation beyond the per-peer rate");
    EXPECT_NE(r.error().cause().find("RESOURCE_LIMIT_EXCEEDED"), std::string::npos) << r.error().display();
  }
  auto fine = co_await other.relay_client->listen(via);
  CO_ASSERT(fine, fine.error().display());
  EXPECT_EQ(relay.relay_server->reservation_count(), 2u);

  // A circuit that carries more than 64 KiB is cut.
  other.swarm.handle("/echo/1", echo_handler());
  const PeerId other_id = other.id();
  auto reached = co_await flooder.relay_client->dial(fine->front());
  CO_ASSERT(reached, reached.error().display());
  EXPECT_TRUE(co_await echo(flooder.swarm, other_id, 1000));
  EXPECT_FALSE(co_await echo(flooder.swarm, other_id, 256 * 1024));
  std::optional<relay::server_event::CircuitClosed> closed;
  const auto circuit_closed = [&] {
    while (auto e = relay.relay_server->poll_event())
      if (auto* c = std::get_if<relay::server_event::CircuitClosed>(&*e)) closed = *c;
    return closed.has_value();
  };
  CO_ASSERT(co_await test::eventually(circuit_closed), "the circuit was not closed");
  EXPECT_GT(closed->bytes, 64u * 1024);
  EXPECT_LT(closed->bytes, 200u * 1024);
  EXPECT_EQ(relay.relay_server->circuit_count(), 0u);
  auto again = co_await other.relay_client->listen(via);
  EXPECT_TRUE(again) << again.error().display();
}

TEST(Relay, LimitsHoldPerPeerAndPerCircuit) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackOptions o{.relay_server = true};
    o.relay.reservation_rate_per_peer = {3, std::chrono::seconds(3600)};
    o.relay.max_circuit_bytes = 64 * 1024;
    test::StackNode relay(io.get_executor(), o);
    test::StackNode flooder(io.get_executor(), {.relay_client = true, .listen = false});
    test::StackNode other(io.get_executor(), {.relay_client = true, .listen = false});
    co_await limits(relay, flooder, other);
    // Circuits still open end with the nodes; stopping them waits until their last steps have run.
    co_await flooder.stop();
    co_await other.stop();
    co_await relay.stop();
  });
}

// A node whose swarm has no event left to take when it ends (no listener, no connection) still lets
// go of the swarm: the leak checker of the sanitizer build sees it otherwise.
TEST(StackNodeEnd, ANodeWithNoEventLeftToTakeReleasesItsSwarm) {
  asio::io_context io;
  {
    test::StackNode node(io.get_executor(), test::StackOptions{.relay_client = true, .listen = false});
    io.run_for(std::chrono::milliseconds(50));
  }
  io.run_for(std::chrono::milliseconds(50));
}

}  // namespace
