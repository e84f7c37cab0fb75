// The behaviour's event queue and read limits against a peer that floods it or sends more than any
// valid message holds. Nobody reads the queue here until the test looks at it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "p2p/varint.hpp"
#include "p2p_transport/behaviour.hpp"
#include "run_async.hpp"
#include "stack_node.hpp"

namespace network_events {

using namespace p2p_transport;
using behaviour::ComposedBehaviour;
using behaviour::NetworkEvent;
using codec::Bytes;
namespace rr = behaviour::rr;

p2p::Task<void> nap(boost::asio::io_context& io, std::chrono::milliseconds d) {
  boost::asio::steady_timer t(io, d);
  co_await t.async_wait(boost::asio::use_awaitable);
}

// Polls `done` every 5 ms for at most `limit`.
template <class F>
p2p::Task<bool> wait_until(boost::asio::io_context& io, F done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) co_return false;
    co_await nap(io, std::chrono::milliseconds(5));
  }
  co_return true;
}

// A node (dialer mode, listening on loopback for the test) and a bare peer connected to it that
// speaks both request-response protocols, with read limits far above the node's.
struct Pair {
  std::unique_ptr<ComposedBehaviour> node;
  std::unique_ptr<p2p::Swarm> peer;
  std::unique_ptr<p2p::request_response::RequestResponse> peer_transport, peer_discover;
  std::atomic<std::size_t> dropped = 0;

  static p2p::request_response::Config wide(p2p::request_response::Config c) {
    c.max_request_size = c.max_response_size = 1'000'000'000;
    return c;
  }

  p2p::Task<bool> connect(boost::asio::io_context& io, std::size_t capacity,
                          p2p::request_response::Handler discover_answer = {}) {
    behaviour::Options o{.mode = ConnectionMode::dialer(), .agent_version = std::string(p2p::test::kTestAgent)};
    o.max_queued_events = capacity;
    o.on_dropped_event = [this] { ++dropped; };
    node = ComposedBehaviour::make(io.get_executor(), p2p::identity::Keypair::generate(), o);
    peer = std::make_unique<p2p::Swarm>(io.get_executor(), p2p::identity::Keypair::generate());
    peer_transport = std::make_unique<p2p::request_response::RequestResponse>(
        *peer, wide(codec::transport_protocol()), [](const p2p::PeerId&, Bytes) -> p2p::Task<p2p::Result<Bytes>> {
          co_return codec::encode_ack(codec::MessageAck{});
        });
    peer_discover = std::make_unique<p2p::request_response::RequestResponse>(*peer, wide(codec::discover_protocol()),
                                                                             std::move(discover_answer));
    auto bound = node->swarm().listen(*p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    if (!bound) co_return false;
    const p2p::Multiaddr address = bound->with(p2p::multiaddr_component::P2p{node->local_peer_id()});
    auto dialled = co_await peer->dial(address);
    if (!dialled) co_return false;
    co_return co_await wait_until(
        io, [&] { return node->is_connected(peer->local_peer_id()); }, std::chrono::seconds(10));
  }

  // Takes every queued event.
  std::vector<NetworkEvent> drain() {
    std::vector<NetworkEvent> out;
    while (auto e = node->events().poll()) out.push_back(std::move(*e));
    return out;
  }
};

template <class Event, class Alt>
std::vector<Alt*> of_kind(std::vector<NetworkEvent>& events) {
  std::vector<Alt*> out;
  for (auto& e : events)
    if (auto* c = std::get_if<behaviour::ComposedEvent>(&e))
      if (auto* x = std::get_if<Event>(c))
        if (auto* a = std::get_if<Alt>(x)) out.push_back(a);
  return out;
}

// A peer floods the node with requests until the queue is full; the answers to the node's own
// requests that come after are all kept, while the flood's requests past the limit are refused,
// counted and their streams reset.
p2p::Task<void> flood_then_ask(boost::asio::io_context& io) {
  Pair p;
  const bool connected = co_await p.connect(io, 8);
  CO_ASSERT_TRUE(connected);
  const p2p::PeerId node_id = p.node->local_peer_id(), peer_id = p.peer->local_peer_id();
  auto failed = std::make_shared<std::atomic<std::size_t>>(0);
  for (int i = 0; i < 200; ++i)
    boost::asio::co_spawn(
        io,
        [](p2p::request_response::RequestResponse& rr, p2p::PeerId to,
           std::shared_ptr<std::atomic<std::size_t>> failed) -> p2p::Task<void> {
          Bytes payload(32, 0x46);
          auto r = co_await rr.send_request(to, std::move(payload));
          if (!r) ++*failed;
        }(*p.peer_transport, node_id, failed),
        boost::asio::detached);
  const bool full_now = co_await wait_until(
      io, [&] { return p.dropped >= 150; }, std::chrono::seconds(20));
  CO_ASSERT_TRUE(full_now) << "dropped " << p.dropped.load();
  // At most `capacity` of them were queued; the refused ones end at once, well before the 10 s
  // within which an unanswered request ends.
  const bool ended = co_await wait_until(
      io, [&] { return *failed >= 200 - 8; }, std::chrono::seconds(5));
  CO_ASSERT_TRUE(ended) << "refused requests were not ended at once: " << failed->load() << " of 200 ended";
  const std::size_t full = p.node->events().size();
  EXPECT_GE(full, 8u);

  std::set<behaviour::RequestId> sent;
  for (int i = 0; i < 20; ++i) sent.insert(p.node->send_transport_request(peer_id, Bytes{1, 2, 3}));
  const bool all_in = co_await wait_until(
      io, [&] { return p.node->events().size() >= full + 20; }, std::chrono::seconds(10));
  EXPECT_TRUE(all_in) << "queued " << p.node->events().size() << ", " << full << " before the answers";
  auto events = p.drain();
  std::set<behaviour::RequestId> answered;
  for (auto* r : of_kind<behaviour::TransportEvent, rr::Response<codec::TransportValueResponse>>(events))
    answered.insert(r->id);
  EXPECT_EQ(answered, sent) << "answers to the node's own requests were dropped";
  EXPECT_LE((of_kind<behaviour::TransportEvent, rr::InboundRequest<codec::TransportValueRequest>>(events).size()), 8u);
  EXPECT_EQ(p.node->events().dropped(), p.dropped.load());
  p.node.reset();
  p.peer->close();
}

TEST(NetworkEvents, AFloodNeverPushesOutTheAnswersToOurRequests) { p2p::test::run_async(flood_then_ask); }

// A request past the limit is refused from its length prefix: the stream is reset after the first
// bytes of the body, which the node never holds. A request of exactly the limit is taken.
p2p::Task<void> oversized_request(boost::asio::io_context& io) {
  Pair p;
  const bool connected = co_await p.connect(io, 1024);
  CO_ASSERT_TRUE(connected);
  const p2p::PeerId node_id = p.node->local_peer_id();
  {
    auto s = co_await p.peer->open_stream(node_id, "/transport-message/1");
    CO_ASSERT_TRUE(s) << s.error().display();
    Bytes prefix;
    p2p::varint::append(prefix, 200u << 20);
    auto head = co_await (*s)->write(prefix);
    CO_ASSERT_TRUE(head);
    const Bytes chunk(64 * 1024, 0x4F);
    std::size_t written = 0;
    bool refused = false;
    while (written < (64u << 20)) {
      if (auto w = co_await (*s)->write(chunk); !w) {
        refused = true;
        break;
      }
      written += chunk.size();
    }
    EXPECT_TRUE(refused) << "the node took " << written << " bytes of a 200 MiB request";
    EXPECT_LT(written, 4u << 20);
  }
  {
    // One byte past the limit, through the peer's request-response layer: refused, no response.
    Bytes over(codec::kMessageFrameLimit + 1, 0x4F);
    auto r = co_await p.peer_transport->send_request(node_id, std::move(over));
    EXPECT_FALSE(r);
  }
  auto events = p.drain();
  EXPECT_TRUE((of_kind<behaviour::TransportEvent, rr::InboundRequest<codec::TransportValueRequest>>(events).empty()));

  // Exactly the limit: the node takes it and acknowledges.
  auto at_limit = std::make_shared<std::optional<p2p::Result<Bytes>>>();
  boost::asio::co_spawn(
      io,
      [](p2p::request_response::RequestResponse& rr, p2p::PeerId to,
         std::shared_ptr<std::optional<p2p::Result<Bytes>>> out) -> p2p::Task<void> {
        Bytes payload(codec::kMessageFrameLimit, 0x4C);
        auto r = co_await rr.send_request(to, std::move(payload));
        *out = std::move(r);
      }(*p.peer_transport, node_id, at_limit),
      boost::asio::detached);
  std::optional<std::size_t> taken;
  const bool arrived = co_await wait_until(
      io,
      [&] {
        while (auto e = p.node->events().poll())
          if (auto* c = std::get_if<behaviour::ComposedEvent>(&*e))
            if (auto* t = std::get_if<behaviour::TransportEvent>(c))
              if (auto* in = std::get_if<rr::InboundRequest<codec::TransportValueRequest>>(t)) {
                taken = in->request.payload.size();
                (void)std::move(in->channel).send(codec::encode_ack(codec::MessageAck{}));
              }
        return taken.has_value();
      },
      std::chrono::seconds(30));
  CO_ASSERT_TRUE(arrived);
  EXPECT_EQ(*taken, codec::kMessageFrameLimit);
  const bool answered = co_await wait_until(
      io, [&] { return at_limit->has_value(); }, std::chrono::seconds(30));
  CO_ASSERT_TRUE(answered);
  EXPECT_TRUE(**at_limit) << (*at_limit)->error().display();
  p.node.reset();
  p.peer->close();
}

TEST(NetworkEvents, ATransportRequestPastTheMessageLimitIsRefusedFromItsPrefix) {
  p2p::test::run_async(oversized_request, std::chrono::seconds(120));
}

// A discovered value past the same limit is refused as the answer's prefix arrives.
p2p::Task<void> oversized_value(boost::asio::io_context& io) {
  Pair p;
  auto serve = [](const p2p::PeerId&, Bytes key) -> p2p::Task<p2p::Result<Bytes>> {
    const std::size_t n = key == Bytes{'b', 'i', 'g'} ? codec::kMessageFrameLimit + 1 : 16;
    co_return Bytes(n, 0x56);
  };
  const bool connected = co_await p.connect(io, 1024, serve);
  CO_ASSERT_TRUE(connected);
  struct Case {
    std::string key;
    std::string failure;  // empty: answered
  };
  const std::vector<Case> cases = {
      {"small", ""},
      {"big", "invalid data: Received data size (16777218 bytes) exceeds maximum (16777217 bytes)"},
  };
  for (const auto& c : cases) {
    const auto id = p.node->send_discover_request(p.peer->local_peer_id(), c.key);
    std::optional<std::string> outcome;
    const bool ended = co_await wait_until(
        io,
        [&] {
          while (auto e = p.node->events().poll())
            if (auto* ce = std::get_if<behaviour::ComposedEvent>(&*e))
              if (auto* d = std::get_if<behaviour::DiscoverEvent>(ce)) {
                if (auto* r = std::get_if<rr::Response<codec::DiscoverValueResponse>>(d); r && r->id == id)
                  outcome = "";
                if (auto* f = std::get_if<rr::OutboundFailure>(d); f && f->id == id) outcome = f->error.display();
              }
          return outcome.has_value();
        },
        std::chrono::seconds(30));
    CO_ASSERT_TRUE(ended) << c.key;
    EXPECT_EQ(*outcome, c.failure) << c.key;
  }
  p.node.reset();
  p.peer->close();
}

TEST(NetworkEvents, ADiscoveredValuePastTheMessageLimitIsRefused) {
  p2p::test::run_async(oversized_value, std::chrono::seconds(120));
}

}  // namespace network_events
