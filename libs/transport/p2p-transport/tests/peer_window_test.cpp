// The bound of requests in flight to one peer: a node that acknowledges one message at a time, more
// slowly than the request time-out allows for the whole load, still gets every message once and
// never more than the bound at a time; a stop answers the sends still waiting for their turn.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>

#include "fixture.hpp"
#include "p2p/request_response.hpp"

namespace peer_window_test {

using namespace p2p_transport;
using namespace p2p_transport::test;
using namespace std::chrono_literals;
namespace rr = p2p::request_response;

struct Node : Watched<Node> {
  std::map<std::uint8_t, int> arrivals;  // by message (its first byte)
  std::size_t held = 0, most_held = 0;
  std::chrono::steady_clock::time_point free_at{};
  std::vector<std::string> answers;  // the senders' error texts ("" for a success)
};

// A node that serves one message at a time, `pause` each (a deliberately slow node: the pause is the
// behaviour under test), or with `pause` zero never acknowledges.
rr::Handler serial_handler(std::shared_ptr<Node> node, std::chrono::milliseconds pause) {
  return [node, pause](const p2p::PeerId&, rr::Bytes body) -> p2p::Task<p2p::Result<rr::Bytes>> {
    const auto ack_at = node->update([&](Node& n) {
      ++n.arrivals[body.empty() ? 0 : body[0]];
      n.most_held = std::max(n.most_held, ++n.held);
      n.free_at = std::max(n.free_at, std::chrono::steady_clock::now()) + pause;
      return n.free_at;
    });
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    if (pause.count() == 0)
      timer.expires_after(1h);
    else
      timer.expires_at(ack_at);
    boost::system::error_code ec;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    node->update([](Node& n) { return --n.held; });
    if (pause.count() == 0) co_return p2p::fail(p2p::ErrorKind::Other, "no answer");
    co_return rr::Bytes{0x00};  // a MessageAck without error
  };
}

boost::asio::awaitable<void> send(actask::TaskSender<P2PTransport> sender, SendTransportMessage m,
                                  std::shared_ptr<Node> node) {
  auto r = co_await sender.mailbox.try_ask(std::move(m));
  std::string text = !r ? r.error().display() : (!*r ? r->error().display() : "");
  node->update([&](Node& n) {
    n.answers.push_back(std::move(text));
    return 0;
  });
}

p2p::Task<void> stop(p2p::Swarm& swarm) { co_await swarm.stop(); }

struct Case {
  const char* what;
  std::size_t sends;
  std::size_t window;
  std::chrono::milliseconds pause;  // zero: the node never acknowledges, and the transport is stopped
};

TEST(PeerWindow, ASlowNodeGetsEachMessageOnceAndAStopAnswersTheWaitingSends) {
  // 60 messages at 80 ms each take 4.8 s, past the 3 s request time-out: without the bound the
  // queue's tail times out and is sent again. Within it a request waits at most 4 × 80 ms.
  const Case cases[] = {{"slow node", 60, 4, 80ms}, {"silent node, then a stop", 30, 4, 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runtime::Runtime rt(4);
    auto node = std::make_shared<Node>();
    auto config = rr::transport_message_config();
    config.request_timeout = 3s;
    p2p::Swarm peer(rt.executor(), p2p::identity::Keypair::generate());
    const rr::RequestResponse peer_rr(peer, config, serial_handler(node, c.pause));
    auto bound = peer.listen(*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    ASSERT_TRUE(bound) << bound.error().display();
    const auto peer_id = peer.local_peer_id();

    Draft d;
    d.params.bootnodes = std::vector<std::string>{bound->to_string() + "/p2p/" + peer_id.to_base58()};
    TransportTuning tuning;
    tuning.request_timeout = 3s;
    tuning.requests_in_flight_per_peer = c.window;
    auto t = spawn(rt, std::move(d.params), 4000, tuning);
    ASSERT_TRUE(t) << t.error().display();
    for (std::size_t i = 0; i < c.sends; ++i)
      boost::asio::co_spawn(rt.executor(),
                            send(t->sender, message_to(peer_id, {static_cast<std::uint8_t>(i), 1, 2, 3}), node),
                            boost::asio::detached);

    if (c.pause.count() > 0) {
      ASSERT_TRUE(node->wait_until([&](const Node& n) { return n.answers.size() == c.sends; }))
          << node->answers.size() << " of " << c.sends << " senders were answered";
      for (const auto& a : node->answers) EXPECT_EQ(a, "");
      std::lock_guard lock(node->mutex);
      EXPECT_EQ(node->arrivals.size(), c.sends);
      for (const auto& [message, times] : node->arrivals) EXPECT_EQ(times, 1) << "message " << int(message);
      EXPECT_EQ(node->most_held, c.window);
    } else {
      ASSERT_TRUE(node->wait_until([&](const Node& n) { return n.held == c.window; }));
      (void)t->sender.stop();
      ASSERT_TRUE(node->wait_until([&](const Node& n) { return n.answers.size() == c.sends; }))
          << node->answers.size() << " of " << c.sends << " senders were answered";
      for (const auto& a : node->answers) EXPECT_EQ(a, "transport stopped");
      std::lock_guard lock(node->mutex);
      EXPECT_EQ(node->arrivals.size(), c.window) << "the waiting sends never reached the node";
    }
    ASSERT_TRUE(stop_and_wait(*t));
    std::promise<void> stopped;
    boost::asio::co_spawn(rt.executor(), stop(peer), [&](const std::exception_ptr&) { stopped.set_value(); });
    stopped.get_future().get();
  }
}

}  // namespace peer_window_test
