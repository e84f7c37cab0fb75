#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "memory_pipe.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p/tcp.hpp"
#include "read_buffer.hpp"
#include "run_async.hpp"

namespace {

using namespace p2p;
using request_response::Bytes;

const Multiaddr kLoopback = *Multiaddr::parse("/ip4/127.0.0.1/tcp/0");

Task<Result<Bytes>> read_all(ByteStream& s, std::size_t limit) {
  Bytes out;
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    if (out.size() > limit) co_return fail(ErrorKind::InvalidData, "too much");
  }
}

// Echo: reads the whole stream and writes it back reversed... plain echo, then closes.
ProtocolHandler echo_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    auto all = co_await read_all(*s, 64 << 20);
    if (!all) co_return;
    co_await s->write(*all);
    co_await s->close_write();
  };
}

Multiaddr with_peer(const Multiaddr& a, const PeerId& p) { return a.with(multiaddr_component::P2p{p}); }

template <class E>
Task<E> wait_for_event(Swarm& s) {
  for (;;) {
    auto e = co_await s.next_event();
    if (auto* x = std::get_if<E>(&e)) co_return *x;
  }
}

// Records each request and acknowledges it with the body 00.
request_response::Handler recording_acknowledger(std::vector<Bytes>* seen) {
  return [seen](const PeerId&, Bytes req) -> Task<Result<Bytes>> {
    seen->push_back(std::move(req));
    co_return Bytes{0x00};
  };
}

// Takes streams and never answers on them.
ProtocolHandler silent_handler(std::vector<StreamPtr>* held) {
  return [held](StreamPtr s, PeerId) -> Task<void> {
    held->push_back(std::move(s));
    co_return;
  };
}

TEST(Swarm, DialsAuthenticatesAndExchangesStreamsBothWays) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    a.handle("/echo/1", echo_handler());
    b.handle("/echo/1", echo_handler());
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr) << addr.error().display();

    auto peer = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    CO_ASSERT_TRUE(peer) << peer.error().display();
    EXPECT_EQ(*peer, a.local_peer_id());
    auto est = co_await wait_for_event<swarm_event::ConnectionEstablished>(a);
    EXPECT_EQ(est.peer, b.local_peer_id());
    EXPECT_EQ(est.endpoint, Endpoint::Listener);

    // Streams in both directions on the one connection, 3 MiB each way through flow control.
    Bytes payload(3 << 20);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
    for (Swarm* from : {&b, &a}) {
      const PeerId to = from == &b ? a.local_peer_id() : b.local_peer_id();
      auto s = co_await from->open_stream(to, "/echo/1");
      CO_ASSERT_TRUE(s) << s.error().display();
      EXPECT_TRUE(co_await (*s)->write(payload));
      EXPECT_TRUE(co_await (*s)->close_write());
      auto back = co_await read_all(**s, 64 << 20);
      EXPECT_TRUE(back);
      if (back) {
        EXPECT_TRUE(*back == payload);
      }
    }
    // An unknown protocol is refused by negotiation.
    auto none = co_await b.open_stream(a.local_peer_id(), "/nothing/1");
    EXPECT_FALSE(none);
    if (!none) {
      EXPECT_EQ(none.error().kind(), ErrorKind::Unsupported);
    }

    // Dialling again reuses the connection.
    auto again = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    EXPECT_TRUE(again);
    EXPECT_EQ(b.connected_peers().size(), 1u);

    b.disconnect(a.local_peer_id());
    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(a);
    EXPECT_EQ(closed.peer, b.local_peer_id());
    EXPECT_EQ(closed.num_established, 0u);
  });
}

TEST(Swarm, RefusesPeerIdMismatchAndPeersOffTheAllowList) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    const PeerId someone_else = PeerId::random();

    auto wrong = co_await b.dial(with_peer(*addr, someone_else));
    EXPECT_FALSE(wrong);
    if (!wrong) {
      EXPECT_EQ(wrong.error().kind(), ErrorKind::PeerIdMismatch) << wrong.error().display();
    }
    EXPECT_FALSE(b.is_connected(a.local_peer_id()));

    // Dialler's allow list: refused before dialling.
    b.set_allow_list(std::set<PeerId>{someone_else});
    auto denied = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    EXPECT_FALSE(denied);
    if (!denied) {
      EXPECT_EQ(denied.error().kind(), ErrorKind::Denied);
    }
    // Without a peer id in the address: refused once the handshake names the peer.
    auto denied2 = co_await b.dial(*addr);
    EXPECT_FALSE(denied2);
    if (!denied2) {
      EXPECT_EQ(denied2.error().kind(), ErrorKind::Denied);
    }
    b.set_allow_list(std::nullopt);

    // Listener's allow list (empty): the inbound connection is refused and closed.
    a.set_allow_list(std::set<PeerId>{});
    auto in = co_await b.dial(*addr);
    // Earlier refused dials left I/O errors on the listener's side; the denial comes after them.
    auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(a);
    while (err.error.kind() != ErrorKind::Denied)
      err = co_await wait_for_event<swarm_event::IncomingConnectionError>(a);
    EXPECT_NE(err.error.cause().find("allow list"), std::string::npos) << err.error.display();
    EXPECT_FALSE(a.is_connected(b.local_peer_id()));
    if (in) {
      // The dialler may have finished its side first; the connection then closes under it.
      auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(b);
      EXPECT_EQ(closed.peer, a.local_peer_id());
    }
    a.allow_peer(b.local_peer_id());
    auto ok = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    EXPECT_TRUE(ok) << ok.error().display();
  });
}

// Connection limits: one listener upgrades one connection at a time (a stalled one delays the next
// until its upgrade times out), and past the total the listener refuses and dials are denied.
TEST(Swarm, LimitsPendingAndTotalConnections) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    SwarmConfig config;
    config.upgrade_timeout = std::chrono::milliseconds(300);
    config.max_inbound_upgrades_per_listener = 1;
    config.max_connections = 1;
    Swarm a(io.get_executor(), identity::Keypair::generate(), config);
    Swarm b(io.get_executor(), identity::Keypair::generate());
    Swarm c(io.get_executor(), identity::Keypair::generate());
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    const Multiaddr to_a = with_peer(*addr, a.local_peer_id());
    auto silent = co_await tcp::dial(*addr, std::chrono::seconds(5));  // holds the upgrade slot
    CO_ASSERT_TRUE(silent);
    auto peer = co_await b.dial(to_a);
    CO_ASSERT_TRUE(peer) << peer.error().display();
    // The silent connection's upgrade ended (timed out) before b's was even accepted.
    bool timed_out_first = false;
    while (auto e = a.poll_event()) {
      if (auto* err = std::get_if<swarm_event::IncomingConnectionError>(&*e))
        timed_out_first = err->error.kind() == ErrorKind::Timeout;
      if (std::holds_alternative<swarm_event::ConnectionEstablished>(*e)) break;
    }
    EXPECT_TRUE(timed_out_first);
    // One connection exists: c is refused by a, and a may dial nobody else.
    auto refused = co_await c.dial(to_a);
    EXPECT_FALSE(refused);
    auto denied = co_await wait_for_event<swarm_event::IncomingConnectionError>(a);
    EXPECT_EQ(denied.error.kind(), ErrorKind::Denied) << denied.error.display();
    auto c_addr = c.listen(kLoopback);
    CO_ASSERT_TRUE(c_addr);
    auto out = co_await a.dial(*c_addr);
    CO_ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ErrorKind::Denied) << out.error().display();
  });
}

// A handler that throws ends its own connection, logged; the swarm and other connections go on.
TEST(Swarm, HandlerExceptionClosesOnlyItsConnection) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    Swarm c(io.get_executor(), identity::Keypair::generate());
    a.handle("/throw/1", [](StreamPtr, PeerId) -> Task<void> {
      throw std::runtime_error("handler fault");
      co_return;
    });
    a.handle("/echo/1", echo_handler());
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    const Multiaddr to_a = with_peer(*addr, a.local_peer_id());
    CO_ASSERT_TRUE(co_await b.dial(to_a));
    CO_ASSERT_TRUE(co_await c.dial(to_a));
    auto s = co_await b.open_stream(a.local_peer_id(), "/throw/1");
    CO_ASSERT_TRUE(s) << s.error().display();
    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(a);
    EXPECT_EQ(closed.peer, b.local_peer_id());
    // c's connection still serves streams.
    auto e = co_await c.open_stream(a.local_peer_id(), "/echo/1");
    CO_ASSERT_TRUE(e) << e.error().display();
    Bytes hello = {1, 2, 3};
    CO_ASSERT_TRUE(co_await (*e)->write(hello));
    CO_ASSERT_TRUE(co_await (*e)->close_write());
    auto back = co_await read_all(**e, 16);
    CO_ASSERT_TRUE(back);
    EXPECT_EQ(*back, hello);
  });
}

// Runs `task` on `ex` and waits for it from this (non-pool) thread.
template <class T>
T block_on(const asio::any_io_executor& ex, Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  return std::move(*asio::co_spawn(ex, wrapped(std::move(task)), asio::use_future).get());
}

// Public calls from threads other than the swarm's, while a pool of four threads runs it; events
// are taken on another executor.
TEST(Swarm, PublicCallsFromAnyThread) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> pool;
  for (int i = 0; i < 4; ++i) pool.emplace_back([&io] { io.run(); });
  {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    a.handle("/echo/1", echo_handler());
    auto addr = a.listen(kLoopback);
    ASSERT_TRUE(addr);
    const Multiaddr to_a = with_peer(*addr, a.local_peer_id());
    auto peer = block_on(io.get_executor(), b.dial(to_a));
    ASSERT_TRUE(peer) << peer.error().display();
    EXPECT_TRUE(b.is_connected(a.local_peer_id()));
    // Eight threads each run an echo exchange through the swarm's own strand.
    std::vector<std::thread> users;
    std::atomic<int> echoed = 0;
    for (int t = 0; t < 8; ++t)
      users.emplace_back([&, t] {
        auto exchange = [&](int tag) -> Task<bool> {
          auto s = co_await b.open_stream(a.local_peer_id(), "/echo/1");
          if (!s) co_return false;
          Bytes msg(1000, static_cast<std::uint8_t>(tag));
          if (!co_await (*s)->write(msg) || !co_await (*s)->close_write()) co_return false;
          auto back = co_await read_all(**s, 4096);
          co_return back&&* back == msg;
        };
        if (block_on(b.executor(), exchange(t))) ++echoed;
      });
    for (auto& u : users) u.join();
    EXPECT_EQ(echoed, 8);
    auto est = block_on(io.get_executor(), wait_for_event<swarm_event::ConnectionEstablished>(a));
    EXPECT_EQ(est.peer, b.local_peer_id());
    b.disconnect(a.local_peer_id());
    auto closed = block_on(io.get_executor(), wait_for_event<swarm_event::ConnectionClosed>(a));
    EXPECT_EQ(closed.peer, b.local_peer_id());
  }
  work.reset();
  for (auto& t : pool) t.join();
}

TEST(RequestResponse, RoundTripsFramesAndAppliesLimits) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    auto cfg = request_response::transport_message_config();
    cfg.max_request_size = 1000;
    std::vector<Bytes> seen;
    request_response::RequestResponse server(a, cfg, recording_acknowledger(&seen));
    request_response::RequestResponse client(b, cfg);
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto peer = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    CO_ASSERT_TRUE(peer);

    // (Brace-initialised temporaries inside co_await trip g++ 12, hence the named values.)
    Bytes first = {1, 2, 3};
    auto ack = co_await client.send_request(*peer, first);
    EXPECT_TRUE(ack) << ack.error().display();
    if (ack) {
      EXPECT_EQ(*ack, Bytes{0x00});
    }
    auto full = co_await client.send_request(*peer, Bytes(1000, 9));
    EXPECT_TRUE(full);
    // Over the reader's limit: refused from the prefix; the requester sees the stream reset.
    auto over = co_await client.send_request(*peer, Bytes(1001, 9));
    EXPECT_FALSE(over);
    // An empty request is refused by the responder.
    auto empty = co_await client.send_request(*peer, Bytes());
    EXPECT_FALSE(empty);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.at(0), (Bytes{1, 2, 3}));
  });
}

TEST(RequestResponse, RequestTimesOutWhenNoResponseComes) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    // A responder that takes the request and never answers.
    std::vector<StreamPtr> held;
    a.handle("/transport-message/1", silent_handler(&held));
    auto cfg = request_response::transport_message_config();
    cfg.request_timeout = std::chrono::milliseconds(300);
    request_response::RequestResponse client(b, cfg);
    auto addr = a.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto peer = co_await b.dial(with_peer(*addr, a.local_peer_id()));
    CO_ASSERT_TRUE(peer);
    Bytes one = {1};
    auto r = co_await client.send_request(*peer, one);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Timeout) << r.error().display();
    }
  });
}

struct FrameCase {
  Bytes wire;
  std::uint64_t limit;
  std::optional<Bytes> body;  // nullopt: error expected
  ErrorKind kind;
  std::string text;
};

// A ByteStream over fixed bytes, for the frame reader.
class BytesStream final : public ByteStream {
 public:
  explicit BytesStream(Bytes b) : b_(std::move(b)) {}
  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), b_.size() - pos_);
    std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin());
    pos_ += n;
    co_return n;
  }
  Task<Result<void>> write(std::span<const std::uint8_t>) override { co_return Result<void>{}; }
  Task<Result<void>> close_write() override { co_return Result<void>{}; }
  void close() override {}

 private:
  Bytes b_;
  std::size_t pos_ = 0;
};

// A body of `n` bytes that differ from their neighbours, and its frame.
std::pair<Bytes, Bytes> patterned_frame(std::size_t n, std::uint8_t seed) {
  Bytes body(n);
  for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(seed + 11 * i + (i >> 10));
  Bytes frame;
  varint::append(frame, n);
  frame.insert(frame.end(), body.begin(), body.end());
  return {body, frame};
}

Task<Result<Bytes>> read_shared_copy(ByteStream& s, std::uint64_t limit) {
  auto r = co_await request_response::read_shared_frame(s, limit);
  if (!r) co_return std::unexpected(r.error());
  co_return Bytes(r->begin(), r->end());
}

// Both readers, the one that copies the body out and the one that hands it on in its buffer (a
// vector below 64 KiB, a buffer of the pool from there), read every frame alike.
TEST(RequestResponse, FrameReaderTable) {
  std::vector<FrameCase> cases = {
      {{0x03, 1, 2, 3}, 10, Bytes{1, 2, 3}, {}, ""},
      {{}, 10, Bytes{}, {}, ""},
      {{0x00}, 10, Bytes{}, {}, ""},
      {{0x80}, 10, std::nullopt, ErrorKind::EndOfFile, ""},
      {{0x03, 1, 2}, 10, std::nullopt, ErrorKind::EndOfFile, ""},
      {{0x0b}, 10, std::nullopt, ErrorKind::InvalidData, "Received data size (11 bytes) exceeds maximum (10 bytes)"},
      {{0x81, 0x94, 0xeb, 0xdc, 0x03},
       1'000'000'000,
       std::nullopt,
       ErrorKind::InvalidData,
       "Received data size (1000000001 bytes) exceeds maximum (1000000000 bytes)"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
       10,
       std::nullopt,
       ErrorKind::InvalidData,
       "overflow in variable-length integer"},
  };
  for (const std::size_t n : {4096, 4097, 65535, 65536, 200'000}) {
    auto [body, frame] = patterned_frame(n, static_cast<std::uint8_t>(n));
    cases.push_back({frame, n, body, {}, ""});
    cases.push_back({frame, n - 1, std::nullopt, ErrorKind::InvalidData, ""});
    frame.pop_back();
    cases.push_back({frame, n, std::nullopt, ErrorKind::EndOfFile,
                     "stream ended after " + std::to_string(n - 1) + " of " + std::to_string(n) + " bytes"});
  }
  for (const bool shared : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << (shared ? "shared" : "copied") << ", " << c.wire.size() << " bytes");
      test::run_async([&](asio::io_context&) -> Task<void> {
        BytesStream s(c.wire);
        Result<Bytes> r = Bytes{};
        if (shared)
          r = co_await read_shared_copy(s, c.limit);
        else
          r = co_await request_response::read_frame(s, c.limit);
        if (c.body) {
          EXPECT_TRUE(r);
          if (r) {
            EXPECT_EQ(*r, *c.body);
          }
        } else {
          EXPECT_FALSE(r);
          if (!r) {
            EXPECT_EQ(r.error().kind(), c.kind) << r.error().display();
            if (!c.text.empty()) {
              EXPECT_EQ(r.error().cause(), c.text);
            }
          }
        }
      });
    }
}

// Large bodies are read into buffers the process keeps for its next reads: two reads under way at
// once on one thread each get a body of their own, and a body read after a larger one holds its own bytes
// only, however they arrive.
TEST(RequestResponse, BodiesReadAtOnceOnOneThreadAndOneAfterALargerOneAreEachTheirOwn) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    auto message = [](std::size_t n, std::uint8_t seed) {
      Bytes body(n);
      for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(seed + 11 * i + (i >> 10));
      Bytes frame;
      varint::append(frame, n);
      frame.insert(frame.end(), body.begin(), body.end());
      return std::pair{body, frame};
    };
    const auto [first_body, first_frame] = message(3 << 20, 1);
    const auto [second_body, second_frame] = message(1 << 20, 2);
    const auto [third_body, third_frame] = message(70000, 3);
    auto [a, a_peer] = test::memory_pipe(io.get_executor());
    auto [b, b_peer] = test::memory_pipe(io.get_executor());
    std::optional<Result<Bytes>> first;
    asio::co_spawn(
        io, [&]() -> Task<void> { first = co_await request_response::read_frame(*a, 16 << 20); }, asio::detached);
    // The first read takes half of its body and waits for the rest while the second reads all of its.
    const std::size_t half = first_frame.size() / 2;
    CO_ASSERT_TRUE(co_await a_peer->write(std::span(first_frame).first(half)));
    for (int i = 0; i < 50 && a_peer->pending_for_me() == 0 && a->pending_for_me() > 0; ++i)
      co_await asio::post(io, asio::use_awaitable);
    CO_ASSERT_TRUE(co_await b_peer->write(second_frame));
    auto second = co_await request_response::read_frame(*b, 16 << 20);
    CO_ASSERT_TRUE(co_await a_peer->write(std::span(first_frame).subspan(half)));
    for (int i = 0; i < 200 && !first; ++i) co_await asio::post(io, asio::use_awaitable);
    CO_ASSERT_TRUE(first && *first);
    CO_ASSERT_TRUE(second);
    EXPECT_TRUE(**first == first_body);
    EXPECT_TRUE(*second == second_body);
    // In small pieces, after the larger bodies: only its own bytes.
    for (std::size_t at = 0; at < third_frame.size(); at += 999)
      CO_ASSERT_TRUE(co_await b_peer->write(
          std::span(third_frame).subspan(at, std::min<std::size_t>(999, third_frame.size() - at))));
    auto third = co_await request_response::read_frame(*b, 16 << 20);
    CO_ASSERT_TRUE(third);
    EXPECT_TRUE(*third == third_body);
  });
}

// A large body handed on in its read buffer keeps that buffer from every other read until its last
// holder lets it go; the buffer then goes back to the pool wiped, and the pool keeps no buffer over
// its size limit and no more than its limit in all.
TEST(RequestResponse, ALentBodyKeepsItsBufferUntilItsLastHolderGoesAndTheBufferComesBackWiped) {
  using detail::ReadBuffer;
  constexpr std::size_t n = 100'000;
  test::run_async([&](asio::io_context&) -> Task<void> {
    const auto [first_body, first_frame] = patterned_frame(n, 1);
    const auto [second_body, second_frame] = patterned_frame(n, 2);
    BytesStream first_stream(first_frame);
    auto first = co_await request_response::read_shared_frame(first_stream, n);
    CO_ASSERT_TRUE(first);
    core::SharedBytes held = *first;
    first = core::SharedBytes();
    const std::uint8_t* lent = held.data();
    // Read while the first body is held: another buffer, and the first body unchanged.
    BytesStream second_stream(second_frame);
    auto second = co_await request_response::read_shared_frame(second_stream, n);
    CO_ASSERT_TRUE(second);
    EXPECT_NE(second->data(), lent);
    EXPECT_TRUE(*second == second_body);
    EXPECT_TRUE(held == first_body);
    const std::size_t pooled = ReadBuffer::pooled_bytes();
    held = core::SharedBytes();
    const std::size_t back = ReadBuffer::pooled_bytes() - pooled;
    EXPECT_GE(back, n);
    // Back in the pool, the smallest buffer that holds a body of its size, and wiped.
    auto again = ReadBuffer::take(n);
    CO_ASSERT_EQ(again.data(), lent);
    EXPECT_EQ(again.capacity(), back);
    EXPECT_TRUE(std::all_of(again.data(), again.data() + n, [](std::uint8_t b) { return b == 0; }));
    ReadBuffer::give_back(std::move(again));
    EXPECT_EQ(ReadBuffer::pooled_bytes(), pooled + back);
  });
  // Buffers of the largest size kept fill the pool up to its limit and no further; a larger
  // buffer is never kept.
  for (int i = 0; i < 8; ++i) {
    ReadBuffer b;
    b.grow(ReadBuffer::kKept, 0);
    ReadBuffer::give_back(std::move(b));
    EXPECT_LE(ReadBuffer::pooled_bytes(), ReadBuffer::kPooled);
  }
  EXPECT_GT(ReadBuffer::pooled_bytes(), ReadBuffer::kPooled - ReadBuffer::kKept);
  const std::size_t full = ReadBuffer::pooled_bytes();
  ReadBuffer larger;
  larger.grow(ReadBuffer::kKept + 1, 0);
  ReadBuffer::give_back(std::move(larger));
  EXPECT_EQ(ReadBuffer::pooled_bytes(), full);
  // A buffer more than twice the size of a message is not lent for it.
  EXPECT_EQ(ReadBuffer::take(ReadBuffer::kKept / 2 - 1).capacity(), 0u);
}

}  // namespace
