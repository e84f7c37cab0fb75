// Faults: a node that never acknowledges, one that acknowledges with an error, one that vanishes
// mid-send, a full inbound queue and a flood of inbound requests. In each, every sender gets an
// answer and the transport keeps serving.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "node_peer.hpp"
#include "run_async.hpp"

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;
using nlohmann::json;

constexpr const char* kFaultPeer = "libs/transport/p2p-transport/tests/peers/fault_peer.mjs";

TransportTuning quick() {
  TransportTuning t;
  t.request_timeout = std::chrono::milliseconds(300);
  t.send_retry_step = std::chrono::milliseconds(1);
  return t;
}

p2p::Task<void> misbehaving(boost::asio::io_context& io, runtime::Runtime& rt, std::string mode, std::string wanted) {
  p2p::test::NodePeer js(io, kFaultPeer, mode);
  auto hello = co_await js.start();
  CO_ASSERT_TRUE(hello) << std::string("fault peer did not start");
  const auto peer = *p2p::PeerId::from_base58((*hello)["peer"].get<std::string>());
  Draft d;
  d.params.bootnodes = std::vector<std::string>{(*hello)["addrs"][0].get<std::string>() + "/p2p/" + peer.to_base58()};
  auto t = spawn(rt, std::move(d.params), 4000, quick());
  CO_ASSERT_TRUE(t) << t.error().display();
  const std::vector<std::uint8_t> payload(8, 0x42);
  auto m = message_to(peer, payload);
  auto r = co_await t->sender.mailbox.try_ask(std::move(m));
  CO_ASSERT_TRUE(r) << r.error().display();
  CO_ASSERT_FALSE(*r) << mode << ": a failed delivery was reported as success";
  EXPECT_TRUE(r->error().display().starts_with(wanted)) << mode << ": " << r->error().display();
  (void)t->sender.stop();
}

TEST(Faults, EverySenderIsAnswered) {
  struct Case {
    std::string mode, wanted;
  };
  const std::vector<Case> cases = {
      {"silent", "All retries from HandleWithResponseAndRetry failed for message: SendTransportMessage"},
      {"vanish", "All retries from HandleWithResponseAndRetry failed for message: SendTransportMessage"},
      {"errorack", "message not accepted by peer "},
  };
  for (const auto& c : cases) {
    runtime::Runtime rt(4);
    p2p::test::run_async([&](boost::asio::io_context& io) { return misbehaving(io, rt, c.mode, c.wanted); },
                         std::chrono::seconds(120));
  }
}

// A node floods us while the client reads its queue slowly or not at all.
p2p::Task<void> flood(boost::asio::io_context& io, runtime::Runtime& rt) {
  p2p::test::NodePeer js(io);
  auto hello = co_await js.start();
  CO_ASSERT_TRUE(hello) << std::string("js-libp2p peer did not start");
  const auto js_peer = *p2p::PeerId::from_base58((*hello)["peer"].get<std::string>());
  Draft d;
  d.params.connection_mode = ConnectionMode::direct("127.0.0.1:0");
  d.params.bootnodes =
      std::vector<std::string>{(*hello)["addrs"][0].get<std::string>() + "/p2p/" + js_peer.to_base58()};
  TransportTuning tuning;
  tuning.delivery_capacity = 4;
  auto t = spawn(rt, std::move(d.params), 1, tuning);
  CO_ASSERT_TRUE(t) << t.error().display();
  // Nobody reads the inbound queue: what does not fit is not acknowledged, and the transport
  // still sends and is acknowledged itself.
  const json burst = {{"cmd", "bench"}, {"peer", t->peer.to_base58()}, {"size", 16}, {"count", 50}};
  auto refused = co_await js.call(burst, std::chrono::seconds(60));
  CO_ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->contains("error")) << refused->dump();
  const std::vector<std::uint8_t> payload(4, 7);
  auto m = message_to(js_peer, payload);
  auto sent = co_await t->sender.mailbox.try_ask(std::move(m));
  CO_ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_TRUE(*sent) << sent->error().display();
  // At most the queue and the delivery backlog hold messages.
  std::size_t held = 0;
  while (t->inbound.try_receive()) ++held;
  EXPECT_LE(held, 1u + 1u + 4u + 1u);

  (void)t->sender.stop();

  // A second transport whose reader takes everything: ten thousand requests, in waves that fit its
  // delivery backlog, are all delivered and acknowledged.
  Draft d2;
  d2.params.connection_mode = ConnectionMode::direct("127.0.0.1:0");
  d2.params.private_key = NodePrivateKey::seed("flooded node");
  d2.params.bootnodes =
      std::vector<std::string>{(*hello)["addrs"][0].get<std::string>() + "/p2p/" + js_peer.to_base58()};
  auto t2 = spawn(rt, std::move(d2.params));
  CO_ASSERT_TRUE(t2) << t2.error().display();
  auto hi = message_to(js_peer, payload);
  auto connected = co_await t2->sender.mailbox.try_ask(std::move(hi));  // the node now knows us
  CO_ASSERT_TRUE(connected && *connected) << std::string("the second transport did not reach the node");
  auto count = std::make_shared<std::atomic<std::size_t>>(0);
  auto reader = [](Inbound in, std::shared_ptr<std::atomic<std::size_t>> n) -> boost::asio::awaitable<void> {
    while (auto m = co_await in.recv()) ++*n;
  };
  runtime::spawn_on(rt, reader(std::move(t2->inbound), count)).detach();
  const json many = {{"cmd", "bench"}, {"peer", t2->peer.to_base58()}, {"size", 16}, {"count", 500}};
  for (int wave = 0; wave < 20; ++wave) {
    auto flooded = co_await js.call(many, std::chrono::seconds(300));
    CO_ASSERT_TRUE(flooded);
    CO_ASSERT_TRUE(flooded->contains("seconds")) << flooded->dump();
  }
  EXPECT_EQ(count->load(), 10000u);
  (void)t2->sender.stop();
}

TEST(Faults, FullInboundQueueAndFlood) {
  runtime::Runtime rt(4);
  p2p::test::run_async([&](boost::asio::io_context& io) { return flood(io, rt); }, std::chrono::seconds(400));
}

}  // namespace
