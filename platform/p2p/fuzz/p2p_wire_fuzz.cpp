// Coverage-guided fuzzing of everything the stack parses from a peer: multistream-select messages,
// request-response frames, Noise handshake messages, payloads and transport frames, multiaddrs,
// peer ids and keys, and a Yamux session driven over an in-memory connection by the input. The
// first input byte picks the target; the rest is its input.
//
// The Yamux target feeds the input to a session in pieces, with an application that accepts,
// reads, writes and resets streams, and closes the session at a point the input chooses (so a
// close can fall inside any frame). Afterwards nothing may hold the session: a session that
// outlives its last reference is a leak, and the target traps.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "../tests/memory_pipe.hpp"
#include "p2p/identity.hpp"
#include "p2p/multiaddr.hpp"
#include "p2p/multistream.hpp"
#include "p2p/noise.hpp"
#include "p2p/peer_id.hpp"
#include "p2p/request_response.hpp"
#include "p2p/yamux.hpp"

namespace {

using namespace p2p;
using Bytes = std::vector<std::uint8_t>;

// Runs `body` with the input written into one end of a pipe (then its end), to completion.
void over_pipe(std::span<const std::uint8_t> input, std::function<Task<void>(ByteStream&)> body) {
  asio::io_context io;
  auto [ours, peer] = test::memory_pipe(io.get_executor());
  Bytes copy(input.begin(), input.end());
  asio::co_spawn(
      io,
      [peer, copy]() -> Task<void> {
        co_await peer->write(copy);
        co_await peer->close_write();
      },
      asio::detached);
  asio::co_spawn(io, body(*ours), asio::detached);
  io.run();
}

void multistream_target(std::span<const std::uint8_t> in) {
  over_pipe(in, [](ByteStream& s) -> Task<void> {
    co_await multistream::accept(s, [](std::string_view p) { return p == "/yamux/1.0.0"; });
  });
  over_pipe(in, [](ByteStream& s) -> Task<void> { co_await multistream::select(s, "/noise"); });
}

void request_frame_target(std::span<const std::uint8_t> in) {
  over_pipe(in, [](ByteStream& s) -> Task<void> { co_await request_response::read_frame(s, 1'000'000'000); });
}

void noise_target(std::span<const std::uint8_t> in) {
  // A responder reading the first message, and an initiator reading a second one.
  noise::HandshakeState responder(noise::Role::Responder);
  (void)responder.read_message(in);
  noise::HandshakeState initiator(noise::Role::Initiator);
  (void)initiator.write_message({});
  (void)initiator.read_message(in);
  std::array<std::uint8_t, 32> key{};
  (void)noise::verify_payload(in, key);
  over_pipe(in, [](ByteStream& s) -> Task<void> { co_await noise::read_frame(s); });
}

void noise_transport_target(std::span<const std::uint8_t> in) {
  // Transport frames under a known key: lengths and tags are checked before anything is served.
  asio::io_context io;
  auto [ours, peer] = test::memory_pipe(io.get_executor());
  std::array<std::uint8_t, 32> key{};
  noise::NoiseStream stream(ours, noise::CipherState(key), noise::CipherState(key));
  Bytes copy(in.begin(), in.end());
  asio::co_spawn(
      io,
      [peer, copy]() -> Task<void> {
        co_await peer->write(copy);
        co_await peer->close_write();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&stream]() -> Task<void> {
        Bytes buf(4096);
        for (;;) {
          auto n = co_await stream.read_some(buf);
          if (!n || *n == 0) break;
        }
      },
      asio::detached);
  io.run();
}

void address_target(std::span<const std::uint8_t> in) {
  const std::string_view text(reinterpret_cast<const char*>(in.data()), in.size());
  if (auto a = Multiaddr::parse(text)) (void)Multiaddr::from_bytes(a->to_bytes());
  if (auto a = Multiaddr::from_bytes(in)) (void)Multiaddr::parse(a->to_string());
  (void)PeerId::from_bytes(in);
  (void)PeerId::from_base58(text);
  (void)identity::PublicKey::from_protobuf_encoding(in);
  (void)identity::Keypair::from_protobuf_encoding(in);
}

void yamux_target(std::span<const std::uint8_t> in) {
  if (in.size() < 3) return;
  const bool client = in[0] & 1;
  const std::size_t close_at = in[1] % 64;  // after that many pieces, or never when past the end
  const std::size_t piece = 1 + in[2] % 32;
  in = in.subspan(3);
  asio::io_context io;
  std::weak_ptr<yamux::Session> weak;
  {
    auto [ours, peer] = test::memory_pipe(io.get_executor(), 256 * 1024);
    yamux::Config config;
    config.max_streams = 16;
    config.max_connection_buffer = 512 * 1024;
    config.max_outgoing_bytes = 64 * 1024;
    config.go_away_grace = std::chrono::milliseconds(0);
    auto session = yamux::Session::start(ours, client, config, io.get_executor());
    weak = session;
    // The application: accepts streams, reads a little from each, answers and resets some.
    asio::co_spawn(
        io,
        [session]() -> Task<void> {
          for (int i = 0; i < 64; ++i) {
            auto s = co_await session->accept_stream();
            if (!s) co_return;
            Bytes buf(100);
            auto n = co_await (*s)->read_some(buf);
            if (n && *n > 0 && buf[0] % 3 == 0) {
              (*s)->reset();
              continue;
            }
            if (n && *n > 0) co_await (*s)->write(std::span(buf).first(*n));
            if (i % 2) co_await (*s)->close_write();
          }
        },
        asio::detached);
    if (auto s = session->open_stream()) {
      auto stream = *s;
      asio::co_spawn(
          io,
          [stream]() -> Task<void> {
            Bytes hello(10, 7);
            co_await stream->write(hello);
            Bytes buf(64);
            co_await stream->read_some(buf);
          },
          asio::detached);
    }
    Bytes copy(in.begin(), in.end());
    asio::co_spawn(
        io,
        [peer, copy, piece, close_at, session]() mutable -> Task<void> {
          std::size_t pieces = 0;
          for (std::size_t at = 0; at < copy.size(); at += piece, ++pieces) {
            if (pieces == close_at) session->close();
            const std::size_t n = std::min(piece, copy.size() - at);
            if (!co_await peer->write(std::span(copy).subspan(at, n))) break;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
          }
          session.reset();
          co_await peer->close_write();
          // Drain what the session sent, so that its writer never waits on us.
          Bytes sink(4096);
          for (;;) {
            auto r = co_await peer->read_some(sink);
            if (!r || *r == 0) break;
          }
        },
        asio::detached);
  }
  io.run();
  if (!weak.expired()) __builtin_trap();  // the session outlived every reference: a leak
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      multistream_target(in);
      break;
    case 1:
      request_frame_target(in);
      break;
    case 2:
      noise_target(in);
      break;
    case 3:
      noise_transport_target(in);
      break;
    case 4:
      address_target(in);
      break;
    case 5:
      yamux_target(in);
      break;
  }
  return 0;
}
