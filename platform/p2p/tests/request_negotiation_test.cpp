// Request-response proposes its protocol in front of the request without waiting for the answer:
// a refusal must still fail the request, and the request must arrive whole whatever the listener's
// pace. The listener holds its answer back for the response only when it may.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "p2p/multistream.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "run_async.hpp"

// A namespace of its own: this file shares a unity translation unit with the other swarm tests.
namespace request_negotiation_test {
namespace {

using namespace p2p;
using request_response::Bytes;

const Multiaddr kLoopback = *Multiaddr::parse("/ip4/127.0.0.1/tcp/0");

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
  return b;
}

// Sets up a listening swarm `a` and a swarm `b` connected to it.
Task<Result<PeerId>> connect(Swarm& a, Swarm& b) {
  auto addr = a.listen(kLoopback);
  if (!addr) co_return std::unexpected(addr.error());
  // Named first: temporaries beside a co_await are not safe with g++ 12.
  const Multiaddr target = addr->with(multiaddr_component::P2p{a.local_peer_id()});
  co_return co_await b.dial(target);
}

TEST(RequestNegotiation, RefusedProtocolFailsTheRequestAndLeavesTheConnection) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    // `a` answers only "/other/1": "/transport-message/1" is refused.
    auto other = request_response::transport_message_config();
    other.protocol = "/other/1";
    request_response::RequestResponse server(a, other,
                                             [](const PeerId&, Bytes req) -> Task<Result<Bytes>> { co_return req; });
    request_response::RequestResponse refused(b, request_response::transport_message_config());
    request_response::RequestResponse accepted(b, other);
    auto peer = co_await connect(a, b);
    CO_ASSERT_TRUE(peer) << peer.error().display();

    // Small requests travel with the proposal; large ones are written after it. The listener takes
    // what follows the proposal for another proposal either way; the dialer must see the refusal.
    for (const std::size_t size : {std::size_t(1), std::size_t(100), std::size_t(5000), std::size_t(300'000)}) {
      Bytes request = pattern(size);
      auto r = co_await refused.send_request(*peer, std::move(request));
      CO_ASSERT_FALSE(r) << "size " << size;
      EXPECT_EQ(r.error().kind(), ErrorKind::Unsupported) << "size " << size << ": " << r.error().display();
      EXPECT_EQ(r.error().cause(), "/transport-message/1") << "size " << size;
    }
    // The connection is still there and serves the protocol it knows.
    EXPECT_TRUE(b.is_connected(a.local_peer_id()));
    const Bytes body = pattern(2000);
    auto ok = co_await accepted.send_request(*peer, body);
    CO_ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_TRUE(*ok == body);
  });
}

// A responder that reads its request a few bytes at a time, pausing between reads, and answers with
// the request's length and a checksum only when the frame is whole.
ProtocolHandler slow_reader(asio::any_io_executor ex, std::shared_ptr<std::vector<Bytes>> seen) {
  return [ex, seen](StreamPtr s, PeerId) -> Task<void> {
    asio::steady_timer pause(ex);
    Bytes got;
    std::uint8_t buf[7];
    for (std::size_t reads = 0;; ++reads) {
      auto n = co_await s->read_some(buf);
      if (!n) {
        s->reset();
        co_return;
      }
      if (*n == 0) break;
      got.insert(got.end(), buf, buf + *n);
      if (reads % 64 == 0) {
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    seen->push_back(got);
    Bytes answer = {1};
    co_await request_response::write_frame(*s, answer);
  };
}

TEST(RequestNegotiation, RequestArrivesWholeWhenTheListenerReadsSlowly) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    auto seen = std::make_shared<std::vector<Bytes>>();  // the handler may outlive a failed test
    a.handle("/transport-message/1", slow_reader(a.executor(), seen));
    auto cfg = request_response::transport_message_config();
    // The slow reader takes seconds for the largest body (longer under a sanitizer on a busy
    // machine); what is tested is that it arrives whole, not the request's time limit.
    cfg.request_timeout = std::chrono::seconds(120);
    request_response::RequestResponse client(b, cfg);
    auto peer = co_await connect(a, b);
    CO_ASSERT_TRUE(peer) << peer.error().display();

    // Below and above the one-write size, and past the first stream window (256 KiB).
    const std::vector<std::size_t> sizes = {1, 1023, 4095, 4096, 70'000, 600'000};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::size_t size = sizes[i];
      const Bytes body = pattern(size);
      auto r = co_await client.send_request(*peer, body);
      CO_ASSERT_TRUE(r) << "size " << size << ": " << r.error().display();
      EXPECT_EQ(*r, Bytes{1});
      CO_ASSERT_EQ(seen->size(), i + 1);
      // The frame the responder read: the varint length, then exactly the body.
      Bytes expected;
      varint::append(expected, size);
      expected.insert(expected.end(), body.begin(), body.end());
      EXPECT_TRUE(seen->back() == expected) << "size " << size << ": got " << seen->back().size() << " bytes";
    }
  });
}

// The listener's answer to a proposal waits for the response only when the dialer sent the whole
// request and ended its side with it; in every other case it comes at once, as a dialer may wait for
// it before sending anything more. Raw streams play the dialer, so that what arrives when is seen.
TEST(RequestNegotiation, AnswerWaitsForTheResponseOnlyWhenTheDialerSentEverything) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm a(io.get_executor(), identity::Keypair::generate());
    Swarm b(io.get_executor(), identity::Keypair::generate());
    auto cfg = request_response::transport_message_config();
    cfg.request_timeout = std::chrono::seconds(20);
    // The responder echoes the request once the test lets it, or fails it (an empty request).
    auto released = std::make_shared<bool>(false);
    request_response::RequestResponse server(
        a, cfg, [ex = a.executor(), released](const PeerId&, Bytes req) -> Task<Result<Bytes>> {
          asio::steady_timer t(ex);
          while (!*released) {
            t.expires_after(std::chrono::milliseconds(5));
            co_await t.async_wait(asio::use_awaitable);
          }
          if (req == Bytes{0}) co_return fail(ErrorKind::Other, "refused by the test");
          co_return req;
        });
    auto peer = co_await connect(a, b);
    CO_ASSERT_TRUE(peer) << peer.error().display();

    // The answer that agrees: the two lines, each behind its length.
    const std::string_view lines = "\x13/multistream/1.0.0\n\x15/transport-message/1\n";
    const Bytes answer(lines.begin(), lines.end());
    auto frame = [](const Bytes& body) {
      Bytes f;
      varint::append(f, body.size());
      f.insert(f.end(), body.begin(), body.end());
      return f;
    };
    auto read_all = [](yamux::Stream& s) -> Task<Result<Bytes>> {
      Bytes all;
      std::uint8_t buf[512];
      for (;;) {
        auto n = co_await s.read_some(buf);
        if (!n) co_return std::unexpected(n.error());
        if (*n == 0) co_return all;
        all.insert(all.end(), buf, buf + *n);
      }
    };
    asio::steady_timer settle(io);

    // The raw streams are used on their connection's strand, as request-response uses its own: a
    // write and the end of the stream written right after it then leave together.
    const auto conn = b.connection_executor(*peer);
    CO_ASSERT_TRUE(conn);
    auto cases = [&]() -> Task<void> {
      struct Case {
        const char* name;
        std::size_t size;
        bool end_with_request;  // the dialer's end of the stream leaves with the request
        bool wait_for_answer;   // the dialer sends only the proposal, then waits for the answer
      };
      for (const Case c :
           {Case{"whole request and its end", 100, true, false},
            Case{"whole request, the responder fails", 1, true, false}, Case{"larger request", 3000, true, false},
            Case{"whole request, stream left open", 100, false, false},
            Case{"dialer waits for the answer", 100, true, true}}) {
        *released = false;
        const Bytes body = c.size == 1 ? Bytes{0} : pattern(c.size);
        auto opened = co_await b.open_unnegotiated_stream(*peer);
        CO_ASSERT_TRUE(opened) << c.name << ": " << opened.error().display();
        auto s = std::move(*opened);
        Bytes out;
        multistream::propose(out, cfg.protocol);
        if (!c.wait_for_answer) {
          const Bytes f = frame(body);
          out.insert(out.end(), f.begin(), f.end());
        }
        CO_ASSERT_TRUE(co_await s->write(out)) << c.name;
        const bool deferred = c.end_with_request && !c.wait_for_answer;
        if (deferred) {
          CO_ASSERT_TRUE(co_await s->close_write()) << c.name;
          // Nothing comes before the response (a wrong early answer would be here by now).
          settle.expires_after(std::chrono::milliseconds(200));
          co_await settle.async_wait(asio::use_awaitable);
          EXPECT_EQ(s->buffered(), 0u) << c.name;
        } else {
          // The answer comes while the responder is still held back.
          Bytes got(answer.size());
          auto r = co_await read_exact(*s, got);
          CO_ASSERT_TRUE(r) << c.name << ": " << r.error().display();
          EXPECT_TRUE(got == answer) << c.name;
          if (c.wait_for_answer) {
            const Bytes f = frame(body);
            CO_ASSERT_TRUE(co_await s->write(f)) << c.name;
          }
          CO_ASSERT_TRUE(co_await s->close_write()) << c.name;
        }
        *released = true;
        auto rest = co_await read_all(*s);
        if (body == Bytes{0}) {
          // A failed response resets the stream: an error, not a hang and not an answer alone.
          EXPECT_FALSE(rest) << c.name;
          continue;
        }
        CO_ASSERT_TRUE(rest) << c.name << ": " << rest.error().display();
        Bytes expected = deferred ? answer : Bytes{};
        const Bytes f = frame(body);
        expected.insert(expected.end(), f.begin(), f.end());
        EXPECT_TRUE(*rest == expected) << c.name << ": " << rest->size() << " bytes";
      }
    };
    co_await asio::co_spawn(*conn, cases(), asio::use_awaitable);
    // The connection served every case and still does.
    request_response::RequestResponse client(b, cfg);
    *released = true;
    auto ok = co_await client.send_request(*peer, pattern(10));
    CO_ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_TRUE(*ok == pattern(10));
  });
}

}  // namespace
}  // namespace request_negotiation_test
