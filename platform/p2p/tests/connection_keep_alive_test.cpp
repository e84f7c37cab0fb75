// Idle connections under an idle timeout of zero: a request-response protocol keeps its connection
// for its keep-alive after the connection's set-up and after each exchange, on the side that asked
// and on the side that answered; a relay keeps the connection of a peer it holds a reservation for;
// a connection that nothing keeps closes.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rr = request_response;

constexpr auto kKeepAlive = 600ms;
// How late a close may come after its keep-alive: the upkeep looks every 250 ms, and the machine
// may be loaded.
constexpr auto kCloseSlack = 3000ms;

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Waits until `connected(peer)` says `want`, looking every 10 ms, for at most `limit`; the time it
// took, or none.
Task<std::optional<Clock::duration>> until_connected(const Swarm& s, const PeerId& peer, bool want,
                                                     std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (s.is_connected(peer) != want) {
    if (Clock::now() - start > limit) co_return std::nullopt;
    co_await sleep_for(10ms);
  }
  co_return Clock::now() - start;
}

rr::Config echo_config() {
  rr::Config c{"/keep-alive-echo/1", 1024, 1024};
  c.keep_alive = kKeepAlive;
  return c;
}

// `n` bytes of `value` (braced lists inside a coroutine's co_await trip the compiler).
rr::Bytes bytes(std::size_t n, std::uint8_t value) { return rr::Bytes(n, value); }

rr::Handler echo() {
  return [](const PeerId&, rr::Bytes request) -> Task<Result<rr::Bytes>> { co_return request; };
}

SwarmConfig closing_idle() {
  SwarmConfig c;
  c.idle_connection_timeout = 0ms;
  return c;
}

enum class Closer { Requester, Responder };

// Exchanges spread over several keep-alives hold the connection; once they stop, the side with the
// idle timeout closes it one keep-alive after the last one, not before. Before any exchange, the
// set-up alone holds it as long.
TEST(ConnectionKeepAlive, RequestResponseHoldsItsConnectionForItsKeepAlive) {
  for (const Closer closer : {Closer::Requester, Closer::Responder}) {
    SCOPED_TRACE(closer == Closer::Requester ? "the requester closes idle connections"
                                             : "the responder closes idle connections");
    test::run_async([closer](asio::io_context& io) -> Task<void> {
      Swarm a(io.get_executor(), identity::Keypair::generate(),
              closer == Closer::Requester ? closing_idle() : SwarmConfig{});
      Swarm b(io.get_executor(), identity::Keypair::generate(),
              closer == Closer::Responder ? closing_idle() : SwarmConfig{});
      rr::RequestResponse asking(a, echo_config());
      rr::RequestResponse answering(b, echo_config(), echo());
      auto addr = b.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
      CO_ASSERT_TRUE(addr);
      const PeerId bp = b.local_peer_id();
      const Swarm& idle_side = closer == Closer::Requester ? a : b;
      const PeerId other = closer == Closer::Requester ? bp : a.local_peer_id();

      // Set up, never used: kept for the keep-alive, then closed.
      CO_ASSERT_TRUE(co_await a.dial(*addr));
      auto gone = co_await until_connected(idle_side, other, false, kKeepAlive + kCloseSlack);
      CO_ASSERT_TRUE(gone) << "an unused connection was kept past its keep-alive";
      EXPECT_GE(*gone, kKeepAlive - 50ms);

      // Used every half keep-alive for three keep-alives: it stays throughout.
      CO_ASSERT_TRUE(co_await a.dial(*addr));
      CO_ASSERT_TRUE(co_await until_connected(idle_side, other, true, 5000ms));
      for (int i = 0; i < 6; ++i) {
        auto answer = co_await asking.send_request(bp, bytes(3, static_cast<std::uint8_t>(i)));
        CO_ASSERT_TRUE(answer) << i << ": " << answer.error().display();
        EXPECT_EQ(answer->back(), i);
        co_await sleep_for(kKeepAlive / 2);  // idle for half a keep-alive: the time passing is what is checked
        EXPECT_TRUE(idle_side.is_connected(other)) << "closed within the keep-alive after exchange " << i;
      }
      auto answer = co_await asking.send_request(bp, bytes(1, 9));
      CO_ASSERT_TRUE(answer) << answer.error().display();
      const auto last = Clock::now();
      gone = co_await until_connected(idle_side, other, false, kKeepAlive + kCloseSlack);
      CO_ASSERT_TRUE(gone) << "the connection stayed past the keep-alive after its last exchange";
      EXPECT_GE(Clock::now() - last, kKeepAlive - 50ms);
      const auto seen = co_await until_connected(a, bp, false, 2000ms);
      EXPECT_TRUE(seen) << "the requester did not see the close";

      // The next request finds no connection: the caller dials again, and it works.
      const auto unconnected = co_await asking.send_request(bp, bytes(1, 1));
      EXPECT_FALSE(unconnected);
      CO_ASSERT_TRUE(co_await a.dial(*addr));
      auto again = co_await asking.send_request(bp, bytes(1, 7));
      CO_ASSERT_TRUE(again) << again.error().display();
      EXPECT_EQ(*again, bytes(1, 7));
    });
  }
}

// A relay that closes idle connections keeps those of the peers it holds reservations for (it
// reaches them over these when someone dials them through it), and closes a peer's that holds none.
TEST(ConnectionKeepAlive, ARelayKeepsTheConnectionsOfItsReservations) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    test::StackNode relay(io.get_executor(), {.relay_server = true, .swarm = closing_idle()});
    test::StackNode reserved(io.get_executor(), {.relay_client = true, .listen = false});
    const Multiaddr via = relay.full_address().with(multiaddr_component::P2pCircuit{});
    auto listening = co_await reserved.relay_client->listen(via);
    CO_ASSERT(listening, listening.error().display());
    {
      Swarm passing(io.get_executor(), identity::Keypair::generate());
      CO_ASSERT_TRUE(co_await passing.dial(relay.full_address()));
      auto closed = co_await until_connected(relay.swarm, passing.local_peer_id(), false, kCloseSlack);
      EXPECT_TRUE(closed) << "a connection that nothing keeps stayed open";
    }
    co_await sleep_for(1500ms);  // several looks of the relay's upkeep: the time passing is what is checked
    EXPECT_TRUE(relay.swarm.is_connected(reserved.id())) << "the reserved peer's connection was closed";
    EXPECT_EQ(relay.relay_server->reservation_count(), 1u);
    // The reservation's circuit listener ends with the nodes; stopping them waits until its last
    // steps have run.
    co_await reserved.stop();
    co_await relay.stop();
  });
}

}  // namespace
