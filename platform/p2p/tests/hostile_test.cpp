// Misbehaving peers, each wrong in one precise way, against our swarm: every one is refused with an
// error and a closed connection, in bounded time.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <filesystem>
#include <fstream>

#include "p2p/multistream.hpp"
#include "p2p/noise.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p/tcp.hpp"
#include "run_async.hpp"
#include "yamux_frames.hpp"

namespace {

using namespace p2p;
using request_response::Bytes;
using namespace p2p::test::yamux_frames;

const Multiaddr kLoopback = *Multiaddr::parse("/ip4/127.0.0.1/tcp/0");

SwarmConfig quick() {
  SwarmConfig c;
  c.upgrade_timeout = std::chrono::milliseconds(400);
  return c;
}

template <class E>
Task<E> wait_for_event(Swarm& s) {
  for (;;) {
    auto e = co_await s.next_event();
    if (auto* x = std::get_if<E>(&e)) co_return *x;
  }
}

// Reads until the peer closes; true when it did (end of stream or a reset connection).
Task<bool> closed_by_peer(ByteStream& s) {
  std::vector<std::uint8_t> buf(4096);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n || *n == 0) co_return true;
  }
}

// The legitimate steps of a dialler up to a secure channel, by hand.
Task<Result<noise::SecureConnection>> secure_channel(const Multiaddr& addr, const identity::Keypair& key) {
  auto tcp = co_await tcp::dial(addr, std::chrono::seconds(5));
  if (!tcp) co_return std::unexpected(tcp.error());
  // A small receive buffer, so that a peer that does not read stops our writes soon.
  boost::system::error_code ec;
  (*tcp)->socket().set_option(asio::socket_base::receive_buffer_size(16 * 1024), ec);
  std::shared_ptr<ByteStream> io(std::move(*tcp));
  if (auto r = co_await multistream::select(*io, noise::kProtocol); !r) co_return std::unexpected(r.error());
  co_return co_await noise::handshake(io, key, noise::Role::Initiator);
}

// A hostile peer's raw Yamux connection to `addr`, once our side has it established.
Task<Result<std::shared_ptr<ByteStream>>> raw_yamux(Swarm& ours, const Multiaddr& addr) {
  auto sec = co_await secure_channel(addr, identity::Keypair::generate());
  if (!sec) co_return std::unexpected(sec.error());
  if (auto r = co_await multistream::select(*sec->stream, "/yamux/1.0.0"); !r) co_return std::unexpected(r.error());
  co_await wait_for_event<swarm_event::ConnectionEstablished>(ours);
  co_return sec->stream;
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
std::size_t status_bytes(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Memory taken at the peak since the last call, relative to the resident size at that call.
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current resident size
    base_ = status_bytes("VmRSS");
  }
  std::size_t growth() const {
    const std::size_t peak = status_bytes("VmHWM");
    return peak > base_ ? peak - base_ : 0;
  }

 private:
  std::size_t base_;
};

// The multistream-select proposal of `protocol` as a listener expects it, sent ahead of its answer.
std::vector<std::uint8_t> proposal(std::string_view protocol) {
  std::vector<std::uint8_t> out;
  for (std::string_view text : {std::string_view("/multistream/1.0.0"), protocol}) {
    varint::append(out, text.size() + 1);
    out.insert(out.end(), text.begin(), text.end());
    out.push_back('\n');
  }
  return out;
}

void put_data(std::vector<std::uint8_t>& out, std::uint16_t flags, std::uint32_t id,
              std::span<const std::uint8_t> data) {
  put_header(out, kData, flags, id, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

TEST(Hostile, StalledHandshakeIsCutByTheUpgradeTimeout) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    // Inbound: a peer that connects and says nothing.
    auto silent = co_await tcp::dial(*addr, std::chrono::seconds(5));
    CO_ASSERT_TRUE(silent);
    auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
    EXPECT_EQ(err.error.kind(), ErrorKind::Timeout) << err.error.display();
    EXPECT_TRUE(co_await closed_by_peer(**silent));

    // Outbound: a listener that accepts and never answers.
    auto listener = tcp::TcpListener::bind(io.get_executor(), kLoopback);
    CO_ASSERT_TRUE(listener);
    std::unique_ptr<tcp::TcpStream> held;
    asio::co_spawn(
        io,
        [&]() -> Task<void> {
          auto c = co_await (*listener)->accept();
          if (c) held = std::move(*c);
        },
        asio::detached);
    const auto start = std::chrono::steady_clock::now();
    auto dialled = co_await ours.dial((*listener)->local_address());
    EXPECT_FALSE(dialled);
    if (!dialled) {
      EXPECT_EQ(dialled.error().kind(), ErrorKind::Timeout) << dialled.error().display();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    CO_ASSERT_TRUE(held);  // accepted during the dial: the fake listener's task has ended
    EXPECT_TRUE(co_await closed_by_peer(*held));
  });
}

TEST(Hostile, WrongNoiseSignatureIsRefusedInBothRoles) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    const auto liar = identity::Keypair::generate();
    const std::array<std::uint8_t, 32> other_static{7};

    // As initiator: the third message signs some other static key.
    {
      auto tcp = co_await tcp::dial(*addr, std::chrono::seconds(5));
      CO_ASSERT_TRUE(tcp);
      std::shared_ptr<ByteStream> io_stream(std::move(*tcp));
      EXPECT_TRUE(co_await multistream::select(*io_stream, noise::kProtocol));
      noise::HandshakeState hs(noise::Role::Initiator);
      auto m1 = hs.write_message({});
      EXPECT_TRUE(co_await noise::write_frame(*io_stream, *m1));
      auto m2 = co_await noise::read_frame(*io_stream);
      CO_ASSERT_TRUE(m2);
      EXPECT_TRUE(hs.read_message(*m2));
      auto m3 = hs.write_message(noise::make_payload(liar, other_static));
      EXPECT_TRUE(co_await noise::write_frame(*io_stream, *m3));
      auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
      EXPECT_EQ(err.error.kind(), ErrorKind::Handshake) << err.error.display();
      EXPECT_NE(err.error.cause().find("signature"), std::string::npos);
      EXPECT_TRUE(co_await closed_by_peer(*io_stream));
    }
    // As responder: the second message signs some other static key; we never send the third.
    {
      auto listener = tcp::TcpListener::bind(io.get_executor(), kLoopback);
      CO_ASSERT_TRUE(listener);
      bool saw_third = false;
      auto done = std::make_shared<bool>(false);
      asio::co_spawn(
          io,
          [&, done]() -> Task<void> {
            struct Done {
              std::shared_ptr<bool> flag;
              ~Done() { *flag = true; }
            } mark{done};
            auto c = co_await (*listener)->accept();
            CO_ASSERT_TRUE(c);
            std::shared_ptr<ByteStream> s(std::move(*c));
            CO_ASSERT_TRUE(co_await multistream::accept(*s, [](std::string_view p) { return p == noise::kProtocol; }));
            noise::HandshakeState hs(noise::Role::Responder);
            auto m1 = co_await noise::read_frame(*s);
            CO_ASSERT_TRUE(m1);
            CO_ASSERT_TRUE(hs.read_message(*m1));
            auto m2 = hs.write_message(noise::make_payload(liar, other_static));
            CO_ASSERT_TRUE(co_await noise::write_frame(*s, *m2));
            auto m3 = co_await noise::read_frame(*s);
            saw_third = m3.has_value();
          },
          asio::detached);
      auto dialled = co_await ours.dial((*listener)->local_address());
      EXPECT_FALSE(dialled);
      if (!dialled) {
        EXPECT_EQ(dialled.error().kind(), ErrorKind::Handshake) << dialled.error().display();
      }
      // The fake responder uses this scope's variables: wait until it has seen the end.
      asio::steady_timer tick(io);
      for (int i = 0; i < 500 && !*done; ++i) {
        tick.expires_after(std::chrono::milliseconds(10));
        co_await tick.async_wait(asio::use_awaitable);
      }
      CO_ASSERT_TRUE(*done);
      EXPECT_FALSE(saw_third);
    }
    EXPECT_TRUE(ours.connected_peers().empty());
  });
}

TEST(Hostile, YamuxWindowViolationClosesTheConnectionWithGoAway) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto sec = co_await secure_channel(*addr, identity::Keypair::generate());
    CO_ASSERT_TRUE(sec) << sec.error().display();
    EXPECT_TRUE(co_await multistream::select(*sec->stream, "/yamux/1.0.0"));
    co_await wait_for_event<swarm_event::ConnectionEstablished>(ours);

    // Open stream 1 and announce one byte more than any window we were given.
    std::vector<std::uint8_t> frames;
    put_header(frames, kWindowUpdate, kSyn, 1, 0);
    put_header(frames, kData, 0, 1, SwarmConfig{}.yamux.max_stream_window + 1);
    EXPECT_TRUE(co_await sec->stream->write(frames));

    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
    EXPECT_TRUE(closed.cause && closed.cause->kind() == ErrorKind::InvalidData);
    if (closed.cause) {
      EXPECT_NE(closed.cause->cause().find("window"), std::string::npos) << closed.cause->display();
    }
    // What we sent before closing ends with GoAway(protocol error).
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto n = co_await sec->stream->read_some(buf);
      if (!n || *n == 0) break;
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    // multistream answer, then yamux frames: find the last header.
    CO_ASSERT_GE(got.size(), 12u);
    const std::vector<std::uint8_t> last(got.end() - 12, got.end());
    const std::vector<std::uint8_t> go_away = {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(last, go_away);
  });
}

TEST(Hostile, OversizedFramesAreRefusedFromTheirLength) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    int handled = 0;
    request_response::RequestResponse rr(ours, request_response::transport_message_config(),
                                         [&handled](const PeerId&, Bytes) -> Task<Result<Bytes>> {
                                           ++handled;
                                           co_return Bytes(1, 0);
                                         });
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);

    // A negotiation message far above its limit: the connection is refused before Noise.
    {
      auto tcp = co_await tcp::dial(*addr, std::chrono::seconds(5));
      CO_ASSERT_TRUE(tcp);
      std::vector<std::uint8_t> msg;
      varint::append(msg, 19);
      const std::string header = "/multistream/1.0.0\n";
      msg.insert(msg.end(), header.begin(), header.end());
      varint::append(msg, 1'000'000);
      EXPECT_TRUE(co_await (*tcp)->write(msg));
      auto err = co_await wait_for_event<swarm_event::IncomingConnectionError>(ours);
      EXPECT_EQ(err.error.kind(), ErrorKind::InvalidData) << err.error.display();
      EXPECT_TRUE(co_await closed_by_peer(**tcp));
    }

    // A request frame announcing 1,000,000,001 bytes: the stream is reset, no byte of body read.
    auto sec = co_await secure_channel(*addr, identity::Keypair::generate());
    CO_ASSERT_TRUE(sec);
    EXPECT_TRUE(co_await multistream::select(*sec->stream, "/yamux/1.0.0"));
    auto session = yamux::Session::start(sec->stream, true, {}, io.get_executor());
    auto s = session->open_stream();
    CO_ASSERT_TRUE(s);
    EXPECT_TRUE(co_await multistream::select(**s, "/transport-message/1"));
    std::vector<std::uint8_t> prefix;
    varint::append(prefix, 1'000'000'001);
    EXPECT_TRUE(co_await (*s)->write(prefix));
    std::vector<std::uint8_t> buf(16);
    auto r = co_await (*s)->read_some(buf);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::Closed) << r.error().display();
    }
    EXPECT_EQ(handled, 0);
    session->close();
  });
}

// Memory bounds against peers that make us hold memory. Each case states its bound on the growth of
// the process's peak resident size (VmHWM from /proc/self/status, reset before the attack).

TEST(Hostile, MillionPingsWithoutReadingAreCutOff) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto peer = co_await raw_yamux(ours, *addr);
    CO_ASSERT_TRUE(peer) << peer.error().display();
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < 10'000; ++i) put_header(batch, kPing, kSyn, 0, static_cast<std::uint32_t>(i));
    PeakMemory memory;
    int sent = 0;
    for (; sent < 1'000'000; sent += 10'000)
      if (!co_await (*peer)->write(batch)) break;
    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
    CO_ASSERT_TRUE(closed.cause);
    EXPECT_NE(closed.cause->cause().find("does not read"), std::string::npos) << closed.cause->display();
    EXPECT_LT(memory.growth(), 16u << 20) << "after " << sent << " pings";
  });
}

TEST(Hostile, ThousandStreamsFilledAndNeverReadAreCutOff) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    // Our application takes each stream, answers it with 64 KiB and never reads it.
    std::vector<StreamPtr> held;
    ours.handle("/hold/1", [&held](StreamPtr s, PeerId) -> Task<void> {
      held.push_back(s);
      std::vector<std::uint8_t> answer(64 * 1024, 1);
      co_await s->write(answer);
    });
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto peer = co_await raw_yamux(ours, *addr);
    CO_ASSERT_TRUE(peer) << peer.error().display();
    std::vector<std::uint8_t> payload = proposal("/hold/1");
    payload.resize(128 * 1024, 0xee);  // within the first window of a stream
    std::vector<std::uint8_t> frames;
    PeakMemory memory;
    int opened = 0;
    for (std::uint32_t id = 1; opened < 1000; id += 2, ++opened) {
      frames.clear();
      put_header(frames, kWindowUpdate, kSyn, id, 0);
      put_data(frames, 0, id, payload);
      if (!co_await (*peer)->write(frames)) break;
    }
    auto closed = co_await wait_for_event<swarm_event::ConnectionClosed>(ours);
    CO_ASSERT_TRUE(closed.cause);
    EXPECT_NE(closed.cause->cause().find("unread bytes"), std::string::npos) << closed.cause->display();
    EXPECT_LT(memory.growth(), 64u << 20) << "after " << opened << " streams";
  });
}

TEST(Hostile, ThousandHugeRequestAnnouncementsTakeNoMemoryAndTimeOut) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto cfg = request_response::transport_message_config();
    cfg.request_timeout = std::chrono::milliseconds(1500);
    int handled = 0;
    request_response::RequestResponse rr(ours, cfg, [&handled](const PeerId&, Bytes) -> Task<Result<Bytes>> {
      ++handled;
      co_return Bytes(1, 0);
    });
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto peer = co_await raw_yamux(ours, *addr);
    CO_ASSERT_TRUE(peer) << peer.error().display();
    // Each request announces 999,999,999 bytes (under the 1,000,000,000 limit) and sends none.
    std::vector<std::uint8_t> payload = proposal("/transport-message/1");
    varint::append(payload, 999'999'999);
    std::vector<std::uint8_t> frames;
    for (std::uint32_t id = 1; id < 2000; id += 2) {
      put_header(frames, kWindowUpdate, kSyn, id, 0);
      put_data(frames, 0, id, payload);
    }
    PeakMemory memory;
    CO_ASSERT_TRUE(co_await (*peer)->write(frames));
    // Every stream is reset when its request times out; count the resets among our frames.
    int resets = 0;
    while (resets < 1000) {
      std::array<std::uint8_t, 12> h;
      auto r = co_await read_exact(**peer, h);
      CO_ASSERT_TRUE(r) << r.error().display() << " after " << resets << " resets";
      const std::uint32_t length = (std::uint32_t(h[8]) << 24) | (std::uint32_t(h[9]) << 16) | (h[10] << 8) | h[11];
      if (h[1] == 0 && length > 0) {
        std::vector<std::uint8_t> skip(length);
        CO_ASSERT_TRUE(co_await read_exact(**peer, skip));
      }
      if (h[3] & 8) ++resets;
    }
    EXPECT_EQ(handled, 0);
    EXPECT_LT(memory.growth(), 48u << 20);
  });
}

// Connections arrive past the file-descriptor limit: accepting fails with EMFILE for a while, and
// the listener goes on accepting once descriptors are free again.
TEST(Hostile, AcceptLoopSurvivesRunningOutOfFileDescriptors) {
  test::run_async([](asio::io_context& io) -> Task<void> {
    Swarm ours(io.get_executor(), identity::Keypair::generate(), quick());
    auto addr = ours.listen(kLoopback);
    CO_ASSERT_TRUE(addr);
    auto target = tcp::tcp_target(*addr);
    CO_ASSERT_TRUE(target);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(target->host), target->port);

    rlimit old{};
    CO_ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(open_now + 12);
    CO_ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // Connections that the kernel completes from the listen backlog take every descriptor left; the
    // listener, given the loop, then meets EMFILE on each accept while the backlog still holds some.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> burst;
    boost::system::error_code last;
    for (int i = 0; i < 40 && !last; ++i) {
      auto s = std::make_unique<asio::ip::tcp::socket>(io);
      s->connect(endpoint, last);
      if (!last) burst.push_back(std::move(s));
    }
    EXPECT_EQ(last, asio::error::no_descriptors) << last.message();
    asio::steady_timer pause(io, std::chrono::milliseconds(300));
    co_await pause.async_wait(asio::use_awaitable);
    burst.clear();
    CO_ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);

    Swarm other(io.get_executor(), identity::Keypair::generate(), quick());
    // (A brace-initialised temporary inside co_await is destroyed twice by g++ 12: name it first.)
    const Multiaddr full = addr->with(multiaddr_component::P2p{ours.local_peer_id()});
    auto peer = co_await other.dial(full);
    EXPECT_TRUE(peer) << peer.error().display();
    while (auto e = ours.poll_event()) EXPECT_FALSE(std::holds_alternative<swarm_event::ListenerClosed>(*e));
  });
}

}  // namespace
