// Sending and receiving against an independent libp2p node (js-libp2p, tests/p2p/libp2p_peer.mjs,
// which acknowledges "/transport-message/1" with 01 00), sending to ourselves, retries of an
// unknown peer in fake time and what stopping answers.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <mutex>
#include <thread>

#include "actask/testing/fake_clock.hpp"
#include "core/hex.hpp"
#include "fixture.hpp"
#include "metrics/testing/recording_backend.hpp"
#include "node_peer.hpp"
#include "p2p/request_response.hpp"
#include "p2p_transport/codec.hpp"
#include "run_async.hpp"
#include "runtime/testing/log_capture.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p_transport;
using namespace p2p_transport::test;
using nlohmann::json;
using Payload = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, 3> kSmall = {1, 2, 3};
constexpr std::array<std::uint8_t, 5> kPayload = {0xC0, 0xFF, 0xEE, 0x00, 0x01};

std::string hex(std::span<const std::uint8_t> b) { return core::to_hex(b); }

// Turns a result into one string, so that a failed comparison prints the error's text and not just
// false.
std::string text_of(const SendResponse& r) { return r ? "ok" : r.error().display(); }

p2p::Task<void> acknowledged_both_ways(boost::asio::io_context& io, runtime::Runtime& rt,
                                       std::shared_ptr<metrics::testing::RecordingBackend> backend) {
  p2p::test::NodePeer js(io);
  auto hello = co_await js.start();
  CO_ASSERT_TRUE(hello) << std::string("js-libp2p peer did not start");
  const auto js_peer = *p2p::PeerId::from_base58((*hello)["peer"].get<std::string>());
  // The address the node reports is completed with its peer id, so the bootnode entry names both
  // where to dial and who must answer.
  const std::string boot = (*hello)["addrs"][0].get<std::string>() + "/p2p/" + js_peer.to_base58();

  Draft d;
  d.params.bootnodes = std::vector<std::string>{boot};
  auto t = spawn(rt, std::move(d.params));
  CO_ASSERT_TRUE(t) << t.error().display();

  // To ourselves: through the inbound queue, answered at once.
  const Payload small(kSmall.begin(), kSmall.end());
  auto to_self = message_to(t->peer, small);
  // The answer has two layers: the outer one fails when the ask itself did, the inner one carries
  // the outcome of the send. Nobody has read the inbound queue yet, so a send to ourselves does
  // not wait for a reader.
  auto self = co_await t->sender.mailbox.try_ask(std::move(to_self));
  CO_ASSERT_TRUE(self) << self.error().display();
  EXPECT_TRUE(*self) << self->error().display();
  auto looped = co_await t->inbound.recv();
  CO_ASSERT_TRUE(looped);
  EXPECT_EQ(looped->sender, basic_types::PartyId(t->peer.bytes()));
  EXPECT_EQ(looped->payload, small);

  // To the node: success only once it has acknowledged.
  const Payload payload(kPayload.begin(), kPayload.end());
  auto to_js = message_to(js_peer, payload);
  auto sent = co_await t->sender.mailbox.try_ask(std::move(to_js));
  CO_ASSERT_TRUE(sent) << sent.error().display();
  EXPECT_TRUE(*sent) << sent->error().display();
  const json flush = {{"cmd", "flush"}};
  (void)co_await js.call(flush);
  bool seen = false;
  // The node reports the bytes as they came over the wire, with a length in front: five payload
  // bytes give 05, so the text looked for is 05c0ffee0001.
  for (auto& e : js.events)
    if (e.value("event", "") == "request" && e.value("from", "") == t->peer.to_base58() &&
        e.value("hex", "") == "05" + hex(payload))
      seen = true;
  EXPECT_TRUE(seen) << std::string("the node did not receive the payload");
  // Two sends have succeeded by now, yet both counters stand at 1: the message to ourselves is not
  // counted as sent or acknowledged.
  EXPECT_EQ(backend->value("p2p_messages_sent_total{}"), 1);
  EXPECT_EQ(backend->value("p2p_messages_acked_total{}"), 1);
  EXPECT_EQ(backend->value("p2p_errors_total{type=send}"), 0);
  EXPECT_GE(backend->value("p2p_connected_peers{}"), 1);

  // From the node: into the inbound queue, then acknowledged with 01 00.
  const json request = {
      {"cmd", "request"}, {"peer", t->peer.to_base58()}, {"protocol", "/transport-message/1"}, {"hex", "0a0b"}};
  auto answer = co_await js.call(request);
  CO_ASSERT_TRUE(answer);
  // A length of one, then the single byte 00. The acknowledgement arrives before the test takes
  // the message from the queue, so it confirms queueing and not that a reader has handled the
  // message.
  EXPECT_EQ(answer->value("response", ""), "0100") << answer->dump();
  auto in = co_await t->inbound.recv();
  CO_ASSERT_TRUE(in);
  EXPECT_EQ(in->sender, basic_types::PartyId(js_peer.bytes()));
  EXPECT_EQ(hex(in->payload), "0a0b");
  EXPECT_FALSE(in->error);
  (void)t->sender.stop();
}

// What the node's requests end in, as the transport reports them: an answered request "ResponseSent",
// an empty one (logged at ERROR on the transport protocol only) and an unanswered lookup
// "InboundFailure".
p2p::Task<void> inbound_endings(boost::asio::io_context& io, runtime::Runtime& rt) {
  // The capture starts before the transport does, so that the connection line awaited below cannot
  // be missed.
  runtime::testing::LogCapture logs(spdlog::level::debug);
  p2p::test::NodePeer js(io);
  auto hello = co_await js.start();
  CO_ASSERT_TRUE(hello) << std::string("js-libp2p peer did not start");
  const auto js_peer = *p2p::PeerId::from_base58((*hello)["peer"].get<std::string>());
  Draft d;
  d.params.bootnodes =
      std::vector<std::string>{(*hello)["addrs"][0].get<std::string>() + "/p2p/" + js_peer.to_base58()};
  auto t = spawn(rt, std::move(d.params));
  CO_ASSERT_TRUE(t) << t.error().display();
  // The node reaches us over the connection that we open to it.
  CO_ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::info, "Connected to: ").empty(); }));
  // Stops right before the request's number, which the expected lines therefore leave open.
  const std::string peer = "peer: " + js_peer.to_base58() + ", request_id: ";
  struct Case {
    std::string protocol, hex;
    std::string debug;  // the line that the request's end gives
    std::size_t empty_errors;
  };
  // The empty transport request and the empty lookup end alike, in InboundFailure; only the count
  // of error lines, 1 against 0, tells the two protocols apart.
  const std::vector<Case> cases = {
      {"/transport-message/1", "0a0b", "Unmanaged request/response transport event: ResponseSent { " + peer, 0},
      {"/transport-message/1", "", "Unmanaged request/response transport event: InboundFailure { " + peer, 1},
      {"/discover-message/1", "6b6579", "Unmanaged request/response discover event: InboundFailure { " + peer, 0},
      {"/discover-message/1", "", "Unmanaged request/response discover event: InboundFailure { " + peer, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol + " " + c.hex);
    // The last two cases expect the same debug line, so without clearing, the line of one would
    // satisfy the wait of the next, and the error counts would add up across cases.
    logs.clear();
    const json request = {{"cmd", "request"}, {"peer", t->peer.to_base58()}, {"protocol", c.protocol}, {"hex", c.hex}};
    (void)co_await js.call(request);
    EXPECT_EQ(logs.wait_for(spdlog::level::debug, c.debug), 1u) << c.debug;
    // Counted after the wait for the ending, so that the exchange is over when the error lines are
    // read.
    EXPECT_EQ(logs.find(spdlog::level::err, "Received empty request").size(), c.empty_errors);
  }
  (void)t->sender.stop();
}

// Waits on `io` (whose tasks keep running) until `done` holds, at most ten seconds.
template <class F>
p2p::Task<bool> until(boost::asio::io_context& io, F done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    boost::asio::steady_timer t(io, std::chrono::milliseconds(10));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
  // Asks once more, so a condition that came true during the last pause still counts.
  co_return done();
}

// A peer of our own stack that acknowledges with an empty message: the codec says so at ERROR and
// the send fails as a closed exchange.
p2p::Task<void> empty_acknowledgement(boost::asio::io_context& io, runtime::Runtime& rt) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  p2p::test::StackNode node(io.get_executor());
  // The handler succeeds with zero bytes and does not return an error, so the exchange itself
  // completes and it is the sender's reading of the response that fails.
  const p2p::request_response::RequestResponse silent(
      node.swarm, codec::transport_protocol(),
      [](const p2p::PeerId&, codec::Bytes) -> p2p::Task<p2p::Result<codec::Bytes>> { co_return codec::Bytes{}; });
  Draft d;
  d.params.bootnodes = std::vector<std::string>{node.full_address().to_string()};
  auto t = spawn(rt, std::move(d.params));
  CO_ASSERT_TRUE(t) << t.error().display();
  // The answering node runs on this same io_context, so the wait has to yield to it; a blocking
  // wait could hold up the very handshake it waits for.
  CO_ASSERT_TRUE(co_await until(io, [&] { return !logs.find(spdlog::level::info, "Connected to: ").empty(); }));
  // Returns a future at once and leaves the send running on the runtime, so the coroutine can
  // follow the log lines while the send is still retrying.
  auto sent = ask_send(rt, t->sender, message_to(node.id(), {7}));
  EXPECT_TRUE(co_await until(io, [&] { return !logs.find(spdlog::level::err, "Received empty response").empty(); }));
  EXPECT_TRUE(co_await until(io, [&] {
    return !logs.find(spdlog::level::warn, "error: Connection was closed before a response was received, retries: ")
                .empty();
  }));
  for (const auto& r : logs.find(spdlog::level::err, "Received empty response"))
    EXPECT_EQ(r.target, "p2p_transport::codec");
  (void)t->sender.stop();
  // The failed exchange is retried, so it is the stop that settles a send still waiting. The
  // future is polled with a zero wait because a plain get would block the io_context.
  CO_ASSERT_TRUE(
      co_await until(io, [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
}

// The transport runs on the runtime's threads and the peer on the io_context of run_async. The
// runtime is declared outside, so it outlives the coroutine that refers to it.
TEST(SendReceive, AnEmptyAcknowledgementIsLoggedAndFailsTheExchange) {
  runtime::Runtime rt(4);
  p2p::test::run_async([&](boost::asio::io_context& io) { return empty_acknowledgement(io, rt); },
                       std::chrono::seconds(60));
}

TEST(SendReceive, InboundRequestsEndInResponseSentOrInboundFailure) {
  runtime::Runtime rt(4);
  p2p::test::run_async([&](boost::asio::io_context& io) { return inbound_endings(io, rt); }, std::chrono::seconds(120));
}

TEST(SendReceive, OutboundFailuresAreWordedByKind) {
  using p2p::ErrorKind;
  // The kind alone does not decide the wording: Closed appears twice, as a failed dial when its
  // message says there is no connection to the peer, and as a closed connection when a stream was
  // reset.
  const std::vector<std::pair<p2p::Error, std::string>> cases = {
      {{ErrorKind::Timeout, "request on /transport-message/1 got no response in time"},
       "Timeout while waiting for a response"},
      {{ErrorKind::Unsupported, "protocol refused"}, "The remote supports none of the requested protocols"},
      {{ErrorKind::Closed, "no connection to 12D3KooW"}, "Failed to dial the requested peer"},
      {{ErrorKind::Handshake, "noise"}, "Failed to dial the requested peer"},
      {{ErrorKind::Denied, "not allowed"}, "Failed to dial the requested peer"},
      {{ErrorKind::Closed, "stream reset"}, "Connection was closed before a response was received"},
      {{ErrorKind::EndOfFile, "Received empty response"}, "Connection was closed before a response was received"},
      {{ErrorKind::Io, "connection reset by peer"}, "Connection was closed before a response was received"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(behaviour::rr::outbound_failure_text(error), text) << error.debug();
}

TEST(SendReceive, AcknowledgedBothWaysAndToOurselves) {
  auto backend = std::make_shared<metrics::testing::RecordingBackend>();
  // Set before the transport is spawned so that its first events are counted, and taken away at
  // the end so that later tests do not record into this backend.
  metrics::set_backend(backend);
  runtime::Runtime rt(4);
  p2p::test::run_async([&](boost::asio::io_context& io) { return acknowledged_both_ways(io, rt, backend); },
                       std::chrono::seconds(120));
  metrics::set_backend(nullptr);
}

// Runs a transport on a clock that moves only when the test advances it. The clock is declared
// before the runtime and so is destroyed after it, when no task can use it any more.
struct FakeTime : ::testing::Test {
  std::shared_ptr<actask::testing::FakeClock> clock = actask::testing::FakeClock::make();
  runtime::Runtime rt{2};
  // Only a transport spawned with this tuning follows the fake clock; one spawned without it keeps
  // its default clock.
  TransportTuning tuning() {
    TransportTuning t;
    t.clock = clock;
    return t;
  }
  // Moves the clock in steps of 100 ms until `f` is ready; the fake time it took.
  template <class F>
  std::optional<std::chrono::milliseconds> advance_until(std::future<F>& f, int max_steps = 3000) {
    const auto start = clock->now();
    // The default of 3000 steps covers 300 s of fake time and costs about 9 s of real waiting when
    // the future never becomes ready.
    for (int i = 0; i < max_steps; ++i) {
      // The short real wait lets the runtime's threads act on timers that the last step released.
      // Without it the clock would run ahead of the retries and the measured time would come out
      // too long.
      if (f.wait_for(std::chrono::milliseconds(3)) == std::future_status::ready)
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - start);
      clock->advance(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }
};

TEST_F(FakeTime, UnknownPeerGetsTwentyAttempts) {
  auto backend = std::make_shared<metrics::testing::RecordingBackend>();
  metrics::set_backend(backend);
  runtime::testing::LogCapture logs(spdlog::level::debug);
  Draft d;
  auto t = spawn(rt, std::move(d.params), 4000, tuning());
  ASSERT_TRUE(t) << t.error().display();
  const auto unknown = p2p::PeerId::random();
  auto f = ask_send(rt, t->sender, message_to(unknown, {9}));
  auto took = advance_until(f);
  ASSERT_TRUE(took) << "no answer";
  const auto r = f.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "All retries from HandleWithResponseAndRetry failed for message: "
            "SendTransportMessage { receiver: " +
                unknown.to_base58() + ", payload: <omit> error: None }");
  // 0 + 200 + ... + 3600 ms between the twenty attempts.
  EXPECT_GE(took->count(), 34'200);
  // Nineteen gaps add up to 200 × (0 + 1 + ... + 18) = 34,200 ms. The clock moves in steps of 100
  // ms, so every attempt may be noticed up to one step late, and one further step is allowed for
  // the answer: 36,300 ms at most.
  EXPECT_LE(took->count(), 34'200 + 20 * 100 + 100);
  EXPECT_EQ(logs.find(spdlog::level::warn, "Connection to peer " + unknown.to_base58() +
                                               " failed because we have no addresses for it, retrying later")
                .size(),
            20u);
  // The framework's line names the transport task by its display name.
  EXPECT_EQ(logs.find(spdlog::level::info, "All retries failed in task P2PTransport<0x").size(), 1u);
  // The twenty failed attempts count as one failed send, and nothing is counted as sent because no
  // attempt reached a peer.
  EXPECT_EQ(backend->value("p2p_errors_total{type=send}"), 1);
  EXPECT_EQ(backend->value("p2p_messages_sent_total{}"), 0);
  EXPECT_TRUE(stop_and_wait(*t));
  metrics::set_backend(nullptr);
}

// A loopback port that takes one connection and relays it to `target` only once `open()` is called:
// a dial to it reaches the port and then waits, mid-handshake, for the test.
class GatedRelay {
 public:
  // Binds to port 0 and reads back the port it was given. The acceptor is listening before the
  // thread starts, so a dial succeeds as soon as the constructor returns, even if accept has not
  // been called yet.
  explicit GatedRelay(unsigned short target) : target_(target) {
    namespace ip = boost::asio::ip;
    acceptor_.open(ip::tcp::v4());
    acceptor_.bind({ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { run(); });
  }
  ~GatedRelay() {
    // The thread may be waiting at either of two places: opening the gate releases it after the
    // accept, and the shutdown below releases it from the accept. The join needs both.
    open();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes an accept still waiting
    // This also waits for the pumps, which run until one end closes the relayed connection, so the
    // transports have to be stopped before the relay goes.
    thread_.join();
  }
  unsigned short port() const { return port_; }
  void open() {
    // The test opens the gate and the destructor opens it again; a second set_value on the promise
    // would throw, so only the first call reaches it.
    std::call_once(opened_, [this] { gate_.set_value(); });
  }

 private:
  void run() {
    namespace ip = boost::asio::ip;
    boost::system::error_code ec;
    ip::tcp::socket in(io_);
    acceptor_.accept(in, ec);
    if (ec) return;
    // If the gate is already open, this returns at once. The future can be taken from the promise
    // only once, which holds because run is executed once.
    gate_.get_future().wait();
    ip::tcp::socket out(io_);
    out.connect({ip::make_address("127.0.0.1"), target_}, ec);
    if (ec) return;
    // Each pump blocks in its reads, so the two directions need a thread each. The second thread
    // refers to the local sockets and must be joined before they go out of scope.
    std::thread back([&] { pump(out, in); });
    pump(in, out);
    back.join();
  }
  static void pump(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to) {
    std::array<std::uint8_t, 16384> buf{};
    boost::system::error_code ec;
    for (;;) {
      const auto n = from.read_some(boost::asio::buffer(buf), ec);
      // A failed read, including the end of the stream, skips the write; otherwise the write
      // passes on all n bytes or sets the error that ends the loop.
      if (ec || boost::asio::write(to, boost::asio::buffer(buf.data(), n), ec) != n || ec) break;
    }
    // Shutting down both sockets in both directions wakes the other pump from its blocked read, so
    // that run can join it. Errors are ignored because the other pump may have shut them down
    // first.
    to.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    from.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  // Declared first because the acceptor is built on it. It is never run: every socket call here is
  // synchronous.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short target_, port_ = 0;
  std::promise<void> gate_;
  std::once_flag opened_;
  std::thread thread_;
};

// A message to a peer whose connection is still being set up goes as soon as the connection is up:
// it does not wait for its next retry (here never: the clock does not move).
TEST_F(FakeTime, ASendWaitingForItsConnectionGoesWhenTheConnectionIsUp) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  const auto port = free_port();
  Draft node;
  node.params.private_key = NodePrivateKey::seed("node behind the gate");
  node.params.connection_mode = ConnectionMode::direct("127.0.0.1:" + std::to_string(port));
  // Spawned without the fake clock, so the node behind the gate is not held up by the clock that
  // stands still for the sender.
  auto b = spawn(rt, std::move(node.params));
  ASSERT_TRUE(b) << b.error().display();
  runtime::spawn_on(rt,
                    [](Inbound in) -> boost::asio::awaitable<void> {
                      // Keeps emptying the node's inbound queue until recv yields nothing. The
                      // queue is passed as a parameter and not captured, so it lives in the
                      // coroutine's own frame after the lambda object is gone.
                      while (co_await in.recv()) {
                      }
                    }(std::move(b->inbound)))
      .detach();
  GatedRelay gate(port);
  Draft d;
  // The bootnode entry combines the gate's port with the id of the node behind it, so the
  // handshake succeeds once the gate passes the bytes through.
  d.params.bootnodes =
      std::vector<std::string>{"/ip4/127.0.0.1/tcp/" + std::to_string(gate.port()) + "/p2p/" + b->peer.to_base58()};
  auto a = spawn(rt, std::move(d.params), 4000, tuning());
  ASSERT_TRUE(a) << a.error().display();
  auto sent = ask_send(rt, a->sender, message_to(b->peer, {4, 2}));
  // The first retry follows after 0 ms, so two attempts happen although the clock stands still.
  // The next would need 200 ms that never pass, so once both lines are there, only the connection
  // coming up can move the send on.
  ASSERT_GE(logs.wait_for(spdlog::level::info, "will retry sending message again once connected", 2), 2u);
  gate.open();
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the send waited for its timer";
  EXPECT_EQ(text_of(sent.get()), "ok");
  EXPECT_TRUE(stop_and_wait(*a));
  EXPECT_TRUE(stop_and_wait(*b));
}

TEST_F(FakeTime, StopAnswersEveryWaitingSender) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  Draft d;
  auto t = spawn(rt, std::move(d.params), 4000, tuning());
  ASSERT_TRUE(t) << t.error().display();
  std::vector<std::future<SendResponse>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(ask_send(rt, t->sender, message_to(p2p::PeerId::random(), {1})));
  // Each has made its first attempt and waits on a retry timer.
  ASSERT_GE(logs.wait_for(spdlog::level::warn, "no addresses for it", 3), 3u);
  // The clock has not been advanced, so the retries cannot run out by themselves: the answers
  // below come from the stop, and their text differs from that of exhausted retries.
  ASSERT_TRUE(t->sender.stop());
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(text_of(w.get()), "transport stopped");
  }
  // After the stop, a request is refused rather than left waiting.
  auto late = ask_send(rt, t->sender, message_to(p2p::PeerId::random(), {1}));
  ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Only the failure is checked and not its wording; the bounded wait above is what shows that the
  // late sender is not left hanging.
  EXPECT_FALSE(late.get());
  EXPECT_TRUE(eventually([&] { return run_is_over(*t); }));
}

}  // namespace
