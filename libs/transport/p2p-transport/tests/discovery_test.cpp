// Value lookups among ten nodes of our own stack on loopback: the value comes from a provider of
// the key, a key nobody provides backs off 600 ms × lookup in fake time and ends "key not found",
// and no peer that does not provide the key is ever asked for its value.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "actask/testing/fake_clock.hpp"
#include "fixture.hpp"
#include "p2p/request_response.hpp"
#include "p2p_transport/codec.hpp"
#include "run_async.hpp"
#include "runtime/testing/log_capture.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;
using discovery::msg::Query;

// Sizes the counter array as well as the node loops, so kProvider must stay below it and must not
// be 0, which is the node the others join through.
constexpr std::size_t kNodes = 10;
constexpr std::size_t kProvider = 5;

p2p::Task<void> pause(boost::asio::io_context& io, std::chrono::milliseconds d) {
  boost::asio::steady_timer t(io, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

// Bridges the task's mailbox to a std::future: the question runs as a coroutine on the runtime
// while the test's own coroutine stays free to move the clock.
std::future<Query::Response> ask(runtime::Runtime& rt, actask::TaskSender<P2PTransport> s, std::string key) {
  auto promise = std::make_shared<std::promise<Query::Response>>();
  auto fut = promise->get_future();
  // The lambda captures nothing: sender, key and promise are parameters, so they live in the
  // coroutine's frame after the lambda object is gone.
  runtime::spawn_on(rt,
                    [](actask::TaskSender<P2PTransport> s, std::string key,
                       std::shared_ptr<std::promise<Query::Response>> p) -> boost::asio::awaitable<void> {
                      Query q;
                      q.key = std::move(key);
                      auto r = co_await s.mailbox.try_ask(std::move(q));
                      // Two layers of failure end up in one type: the lookup's own answer passes
                      // through unchanged, and a mailbox error is wrapped as an OutboundFailure,
                      // so the caller has a single Response to check.
                      p->set_value(r ? std::move(*r)
                                     : Query::Response(std::unexpected(discovery::QueryFailure{
                                           discovery::QueryFailure::OutboundFailure{r.error().display()}})));
                    }(std::move(s), std::move(key), promise))
      .detach();
  return fut;
}

// Members are destroyed in reverse order, so the responders go before the nodes whose swarms they
// were built on. Keep `nodes` declared first.
struct Cluster {
  std::vector<std::unique_ptr<p2p::test::StackNode>> nodes;
  std::vector<std::unique_ptr<p2p::request_response::RequestResponse>> responders;
  // Shared with every handler, which holds its own reference, and atomic because handlers count
  // while the test reads.
  std::shared_ptr<std::array<std::atomic<int>, kNodes>> asked =
      std::make_shared<std::array<std::atomic<int>, kNodes>>();
};

p2p::Task<void> lookups(boost::asio::io_context& io, runtime::Runtime& rt,
                        std::shared_ptr<actask::testing::FakeClock> clock) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  Cluster c;
  const std::vector<std::uint8_t> descriptor = {0xDE, 0x5C, 0x01, 0x02};
  for (std::size_t i = 0; i < kNodes; ++i) {
    c.nodes.push_back(std::make_unique<p2p::test::StackNode>(io.get_executor()));
    const bool provider = i == kProvider;
    // Every node answers the discover protocol, not just the provider, so a wrongly chosen peer
    // shows up in its counter instead of failing unnoticed.
    c.responders.push_back(std::make_unique<p2p::request_response::RequestResponse>(
        c.nodes.back()->swarm, codec::discover_protocol(),
        [asked = c.asked, i, provider, descriptor](const p2p::PeerId&,
                                                   codec::Bytes) -> p2p::Task<p2p::Result<codec::Bytes>> {
          ++(*asked)[i];
          if (!provider) co_return p2p::fail(p2p::ErrorKind::Other, "no value here");
          co_return descriptor;
        }));
  }
  for (std::size_t i = 1; i < kNodes; ++i) {
    c.nodes[i]->kad->add_address(c.nodes[0]->id(), c.nodes[0]->address);
    auto b = co_await c.nodes[i]->kad->bootstrap();
    CO_ASSERT_TRUE(b) << b.error().display();
  }
  const std::string key = "ClusterDescriptor_0b7c";
  auto provided = co_await c.nodes[kProvider]->kad->start_providing(codec::Bytes(key.begin(), key.end()));
  CO_ASSERT_TRUE(provided) << provided.error().display();

  Draft d;
  // Node 0 is the only address the transport is given; it is not the provider, so the provider has
  // to be found through the lookup.
  d.params.bootnodes = std::vector<std::string>{c.nodes[0]->full_address().to_string()};
  TransportTuning tuning;
  tuning.clock = clock;
  auto t = spawn(rt, std::move(d.params), 4000, tuning);
  CO_ASSERT_TRUE(t) << t.error().display();
  for (int i = 0; i < 500 && logs.find(spdlog::level::info, "Connected to: ").empty(); ++i)
    co_await pause(io, std::chrono::milliseconds(10));

  // Returns how much fake time passed until the answer, or nullopt after 4000 passes. Each pass
  // sleeps 5 ms of real time and then moves the clock 100 ms, so the limit is 400 s of fake time.
  // The clock moves nowhere else in this test, so reading `start` after the question was asked
  // loses nothing.
  auto wait = [&](std::future<Query::Response>& f) -> p2p::Task<std::optional<std::chrono::milliseconds>> {
    const auto start = clock->now();
    for (int i = 0; i < 4000; ++i) {
      if (f.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        co_return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
      co_await pause(io, std::chrono::milliseconds(5));
      clock->advance(std::chrono::milliseconds(100));
    }
    co_return std::nullopt;
  };

  // Through the provider.
  auto found = ask(rt, t->sender, key);
  auto took = co_await wait(found);
  CO_ASSERT_TRUE(took) << std::string("no answer");
  // The future is known to be ready here, so get() does not block the thread that runs `io`.
  auto value = found.get();
  CO_ASSERT_TRUE(value) << value.error().display();
  EXPECT_EQ(*value, descriptor);
  for (std::size_t i = 0; i < kNodes; ++i) EXPECT_EQ((*c.asked)[i].load(), i == kProvider ? 1 : 0) << "node " << i;

  // Nobody provides this one: twenty lookups, 600 ms × lookup apart, and nobody is asked.
  const std::string missing = "ClusterDescriptor_ffff";
  auto none = ask(rt, t->sender, missing);
  auto waited = co_await wait(none);
  CO_ASSERT_TRUE(waited) << std::string("no answer");
  auto r = none.get();
  CO_ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "key not found: " + missing);
  // 102,600 is 600 × 171, and 171 = 0 + 1 + … + 18: nineteen terms for the nineteen gaps between
  // twenty lookups. It is a lower bound because the clock moves in steps of 100 ms and can
  // overshoot.
  EXPECT_GE(waited->count(), 102'600);
  EXPECT_EQ(logs.find(spdlog::level::info, "Querying key " + missing).size(), 20u);
  EXPECT_EQ(logs.find(spdlog::level::warn, "All retries failed for queried key: " + missing).size(), 1u);
  // Peers near the key answered every lookup: none is taken for a provider.
  EXPECT_EQ(logs.find(spdlog::level::debug, "providers not found for key " + missing).size(), 20u);
  EXPECT_TRUE(logs.find(spdlog::level::debug, "closest_peers not found for key").empty());
  // The counters are never reset, so the provider's 1 is still the one from the first lookup.
  for (std::size_t i = 0; i < kNodes; ++i) EXPECT_EQ((*c.asked)[i].load(), i == kProvider ? 1 : 0) << "node " << i;
  (void)t->sender.stop();
  co_await pause(io, std::chrono::milliseconds(50));
}

TEST(Discovery, ValueComesOnlyFromAProvider) {
  auto clock = actask::testing::FakeClock::make();
  runtime::Runtime rt(4);
  p2p::test::run_async([&](boost::asio::io_context& io) { return lookups(io, rt, clock); }, std::chrono::seconds(240));
}

}  // namespace
