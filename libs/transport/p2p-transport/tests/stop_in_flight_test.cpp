// Stopping the transport while its sends wait on a node that takes every request and never answers:
// each sender is answered "transport stopped", and once the runtime is gone nothing of the
// exchanges is left behind (no coroutine, stream, session or receive buffer kept by a wait).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "fixture.hpp"
#include "p2p/request_response.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;
using namespace std::chrono_literals;
namespace rr = p2p::request_response;

struct Outcomes : Watched<Outcomes> {
  std::size_t arrived = 0;
  std::vector<std::string> answers;  // the senders' error texts ("" for a success)
};

// A node that takes every message and acknowledges none (its wait ends only with the runtime).
rr::Handler silent_handler(std::shared_ptr<Outcomes> out) {
  return [out](const p2p::PeerId&, rr::Bytes) -> p2p::Task<p2p::Result<rr::Bytes>> {
    out->update([](Outcomes& o) { ++o.arrived; });
    boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, 1h);
    boost::system::error_code ec;
    co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return p2p::fail(p2p::ErrorKind::Other, "no answer");
  };
}

boost::asio::awaitable<void> send(actask::TaskSender<P2PTransport> sender, SendTransportMessage m,
                                  std::shared_ptr<Outcomes> out) {
  auto r = co_await sender.mailbox.try_ask(std::move(m));
  std::string text = !r ? r.error().display() : (!*r ? r->error().display() : "");
  out->update([&](Outcomes& o) { o.answers.push_back(std::move(text)); });
}

p2p::Task<void> stop(p2p::Swarm& swarm) { co_await swarm.stop(); }

// As a client closes: the task stops, and the owner then waits until its mailbox has closed. An
// owner whose wait gave up forces the stop from outside the task as well, while the run goes on or
// beside the run's own stop: the node sees the connection close without the run's help, and the
// senders and what is left end the same way.
TEST(StopInFlight, SendsWaitingOnASilentNodeAreAnsweredAndLeaveNothingBehind) {
  constexpr std::size_t kSends = 40;
  enum class Forced { No, WhileTheTaskRuns, BesideItsStop };
  for (const Forced forced : {Forced::No, Forced::WhileTheTaskRuns, Forced::BesideItsStop}) {
    SCOPED_TRACE(forced == Forced::No                 ? "the task stops"
                 : forced == Forced::WhileTheTaskRuns ? "forced stop while the task runs, then the task stops"
                                                      : "forced stop beside the task's stop");
    auto rt = std::make_unique<runtime::Runtime>(4);
    auto out = std::make_shared<Outcomes>();
    {
      auto config = rr::transport_message_config();
      config.request_timeout = 60s;
      p2p::Swarm node(rt->executor(), p2p::identity::Keypair::generate());
      const rr::RequestResponse node_rr(node, config, silent_handler(out));
      auto bound = node.listen(*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
      ASSERT_TRUE(bound) << bound.error().display();
      const auto node_peer = node.local_peer_id();

      Draft d;
      d.params.bootnodes = std::vector<std::string>{bound->to_string() + "/p2p/" + node_peer.to_base58()};
      TransportTuning tuning;
      tuning.request_timeout = 60s;
      auto t = spawn(*rt, std::move(d.params), 4000, tuning);
      ASSERT_TRUE(t) << t.error().display();
      for (std::size_t i = 0; i < kSends; ++i) {
        std::vector<std::uint8_t> payload(i % 4 == 0 ? 6000 : 16, static_cast<std::uint8_t>(i));
        boost::asio::co_spawn(rt->executor(), send(t->sender, message_to(node_peer, std::move(payload)), out),
                              boost::asio::detached);
      }
      ASSERT_TRUE(out->wait_until([](const Outcomes& o) { return o.arrived == kSends; }))
          << "the node took " << out->arrived << " of " << kSends << " messages";
      ASSERT_TRUE(node.is_connected(t->peer));

      if (forced == Forced::WhileTheTaskRuns) {
        t->forced_stop();
        t->forced_stop();  // a second one while the first runs
        ASSERT_TRUE(eventually([&] { return !node.is_connected(t->peer); }))
            << "the forced stop left the connection open";
      }
      (void)t->sender.stop();
      if (forced == Forced::BesideItsStop) t->forced_stop();
      ASSERT_TRUE(out->wait_until([](const Outcomes& o) { return o.answers.size() == kSends; }))
          << out->answers.size() << " of " << kSends << " senders were answered";
      for (const auto& a : out->answers) EXPECT_EQ(a, "transport stopped");
      ASSERT_TRUE(eventually([&] { return run_is_over(*t); }));
      // The node goes the same way; the runtime goes right after.
      std::promise<void> stopped;
      boost::asio::co_spawn(rt->executor(), stop(node), [&](const std::exception_ptr&) { stopped.set_value(); });
      stopped.get_future().get();
    }
    rt.reset();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory of the stopped transport was left unreachable";
#endif
  }
}

}  // namespace
