// The spans the transport's work runs in, seen through its log lines: a sink records each line with
// the span that was current when it was written. Two of our transports on 127.0.0.1: one listens,
// the other registers with it as its bootnode, sends it a message and queries a key.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "fixture.hpp"
#include "runtime/log.hpp"

namespace spans_test {

using namespace p2p_transport;
using namespace p2p_transport::test;
using discovery::msg::Query;

struct Line {
  std::string message;
  runtime::Span span;
};

class SpanSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Line> lines() {
    std::lock_guard lock(lines_mutex_);
    return lines_;
  }
  // The first line that contains every one of `parts`.
  std::optional<Line> find(const std::vector<std::string>& parts) {
    for (auto& l : lines()) {
      bool all = true;
      for (auto& p : parts) all = all && l.message.find(p) != std::string::npos;
      if (all) return l;
    }
    return std::nullopt;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    lines_.push_back({std::string(msg.payload.begin(), msg.payload.end()), runtime::Span::current()});
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::vector<Line> lines_;
};

std::string field(const runtime::Span& s, const std::string& name) {
  for (auto& [k, v] : s.fields())
    if (k == name) return v;
  return "<none>";
}

template <class M>
std::future<bool> ask_in(runtime::Runtime& rt, actask::TaskSender<P2PTransport> s, M m, runtime::Span outer) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto fut = promise->get_future();
  runtime::spawn_on(
      rt,
      [](actask::TaskSender<P2PTransport> s, M m,
         std::shared_ptr<std::promise<bool>> p) -> boost::asio::awaitable<void> {
        auto r = co_await s.mailbox.try_ask(std::move(m));
        p->set_value(r && r->has_value());
      }(std::move(s), std::move(m), promise),
      std::move(outer))
      .detach();
  return fut;
}

TEST(TransportSpans, HandlersConnectionsAndRegistrationRunInTheirSpans) {
  auto sink = std::make_shared<SpanSink>();
  runtime::log::set_level(spdlog::level::debug);
  runtime::log::sink()->add_sink(sink);
  std::string unknown;
  {
    runtime::Runtime rt{2};
    const auto port = free_port();
    Draft a;
    a.params.private_key = NodePrivateKey::seed("spans test listener");
    a.params.connection_mode = ConnectionMode::direct("127.0.0.1:" + std::to_string(port));
    auto listener = spawn(rt, std::move(a.params));
    ASSERT_TRUE(listener) << listener.error().display();
    const std::string a_id = listener->peer.to_base58();

    // The dialer registers once the listener listens.
    ASSERT_TRUE(eventually([&] { return sink->find({"for peer " + a_id + " listening on address"}).has_value(); }));
    Draft b;
    b.params.private_key = NodePrivateKey::seed("spans test dialer");
    b.params.bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/" + std::to_string(port) + "/p2p/" + a_id};
    auto dialer = spawn(rt, std::move(b.params));
    ASSERT_TRUE(dialer) << dialer.error().display();

    // Sent once the dialer is connected, so that the first attempt goes out.
    ASSERT_TRUE(eventually([&] { return sink->find({"Connected to: " + a_id}).has_value(); }));
    const std::vector<std::uint8_t> payload = {'s', 'e', 'c', 'r', 'e', 't', 0x5A, 0xA5};
    auto sent = ask_in(rt, dialer->sender, message_to(listener->peer, payload),
                       runtime::Span::make("test.outer.send", "spans_test"));
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(sent.get());

    // A peer nobody knows an address of: its retries keep the span it was sent in.
    unknown = p2p::PeerId::random().to_base58();
    auto lost = ask_in(rt, dialer->sender, message_to(*p2p::PeerId::from_base58(unknown), {1}),
                       runtime::Span::make("test.outer.unknown", "spans_test"));
    EXPECT_TRUE(eventually([&] {
      for (auto& l : sink->lines())
        if (l.message.find(unknown) != std::string::npos && field(l.span, "retries") == "1") return true;
      return false;
    }));

    (void)dialer->sender.stop();
    (void)listener->sender.stop();
    ASSERT_EQ(lost.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(lost.get());
    // Both tasks are over before their runtime goes.
    EXPECT_TRUE(eventually([&] { return run_is_over(*dialer) && run_is_over(*listener); }));
  }
  runtime::log::sink()->remove_sink(sink);
  runtime::log::set_level(runtime::log::kDefaultLevel);

  const std::string dialer_text = "P2PTransport<not listening, dialer client>";
  struct Case {
    std::vector<std::string> line;
    std::string span;
    std::string parent;
  };
  const std::vector<Case> cases = {
      // Registration dials the bootnode through a connection request.
      {{"Starting dial to peer"}, "transport.p2p.request_connect", "transport.p2p.register_node"},
      // The connection's swarm event, on the dialer.
      {{"Connected to: "}, "transport.p2p.handle.swam_event", ""},
      // The attempt runs in the sender's span; its connection request in the attempt.
      {{"Sent message to "}, "transport.p2p.handle_with_response_and_retry.transport_message", "test.outer.send"},
      {{"Already connected to peer"},
       "transport.p2p.request_connect",
       "transport.p2p.handle_with_response_and_retry.transport_message"},
      // The listener's inbound request is a network event.
      {{"Received request from peer"}, "transport.p2p.handle.swam_event", ""},
  };
  for (const auto& c : cases) {
    auto l = sink->find(c.line);
    ASSERT_TRUE(l) << c.line.front();
    EXPECT_EQ(l->span.name(), c.span) << l->message;
    EXPECT_EQ(l->span.target(), "p2p_transport::p2p") << l->message;
    if (!c.parent.empty()) {
      EXPECT_EQ(l->span.parent().name(), c.parent) << l->message;
    }
  }
  auto attempt = sink->find({"Sent message to "})->span;
  EXPECT_EQ(field(attempt, "self"), dialer_text);
  EXPECT_EQ(field(attempt, "retries"), "0");
  EXPECT_NE(field(attempt, "msg").find("payload: <omit>"), std::string::npos) << field(attempt, "msg");
  bool retried_in_origin = false;
  for (auto& l : sink->lines())
    if (l.span.name() == "transport.p2p.handle_with_response_and_retry.transport_message" &&
        field(l.span, "retries") == "1" && l.message.find(unknown) != std::string::npos)
      retried_in_origin = l.span.parent().name() == "test.outer.unknown";
  EXPECT_TRUE(retried_in_origin);
  // No field of any span holds the payload, as text or as hex.
  for (auto& l : sink->lines())
    for (auto s = l.span; !s.is_none(); s = s.parent())
      for (auto& [k, v] : s.fields()) {
        EXPECT_EQ(v.find("secret"), std::string::npos) << s.name() << " " << k;
        EXPECT_EQ(v.find("5aa5"), std::string::npos) << s.name() << " " << k;
      }
}

// A node-discovery tick without connections registers again, in the tick's span; a discovery
// query runs in its own.
TEST(TransportSpans, NodeDiscoveryTickRegistersInItsSpan) {
  auto sink = std::make_shared<SpanSink>();
  runtime::log::set_level(spdlog::level::debug);
  runtime::log::sink()->add_sink(sink);
  {
    runtime::Runtime rt{2};
    Draft d;
    d.params.node_discovery_disabled = false;
    // A bootnode that nobody answers at: the tick finds no connection.
    d.params.bootnodes = std::vector<std::string>{"/ip4/127.0.0.1/tcp/" + std::to_string(free_port()) + "/p2p/" +
                                                  p2p::PeerId::random().to_base58()};
    TransportTuning tuning;
    tuning.discovery_interval = std::chrono::milliseconds(50);
    auto t = spawn(rt, std::move(d.params), 4000, tuning);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_TRUE(
        eventually([&] { return sink->find({"Not connected to any node, retrying to register"}).has_value(); }));
    Query q;
    q.key = "ClusterDescriptor_spans";
    auto queried = ask_in(rt, t->sender, std::move(q), runtime::Span::make("test.outer.query", "spans_test"));
    EXPECT_TRUE(eventually([&] { return sink->find({"Querying key ClusterDescriptor_spans"}).has_value(); }));
    (void)t->sender.stop();
    ASSERT_EQ(queried.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(eventually([&] { return run_is_over(*t); }));
  }
  runtime::log::sink()->remove_sink(sink);
  runtime::log::set_level(runtime::log::kDefaultLevel);
  auto l = sink->find({"Not connected to any node, retrying to register"});
  ASSERT_TRUE(l);
  EXPECT_EQ(l->span.name(), "transport.p2p.handle.node_discovery_event.query");
  EXPECT_EQ(field(l->span, "self"), "P2PTransport<not listening, dialer client>");
  // The registration that follows dials the bootnode again, under the tick.
  bool under_tick = false;
  for (auto& line : sink->lines())
    if (line.span.name() == "transport.p2p.request_connect" &&
        line.span.parent().name() == "transport.p2p.register_node" &&
        line.span.parent().parent().name() == "transport.p2p.handle.node_discovery_event.query")
      under_tick = true;
  EXPECT_TRUE(under_tick);
  // A discovery query runs in its span, under the span it was sent in.
  auto query = sink->find({"Querying key ClusterDescriptor_spans"});
  ASSERT_TRUE(query);
  EXPECT_EQ(query->span.name(), "transport.p2p.handle.discovery_message.query");
  EXPECT_EQ(query->span.parent().name(), "test.outer.query");
  EXPECT_EQ(field(query->span, "msg"), "Query { key: \"ClusterDescriptor_spans\" }");
  EXPECT_EQ(field(query->span, "retries"), "0");
}

}  // namespace spans_test
