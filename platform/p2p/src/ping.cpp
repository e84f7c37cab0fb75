/*
 * Answers pings by echoing fixed-size payloads, and measures a round trip by sending random bytes
 * and comparing the echo. Both sides use a Deadline that resets the stream, so that a stalled peer
 * does not hold the coroutine forever.
 */
#include "p2p/ping.hpp"

#include <sodium.h>

#include <array>

#include "runtime/deadline.hpp"

namespace p2p::ping {

void serve(Swarm& swarm, std::chrono::milliseconds idle, std::size_t max_pings) {
  swarm.handle(std::string(kProtocol), [ex = swarm.executor(), idle, max_pings](StreamPtr s, PeerId) -> Task<void> {
    std::array<std::uint8_t, kPayloadSize> buf{};
    for (std::size_t i = 0; i < max_pings; ++i) {
      std::weak_ptr<yamux::Stream> weak = s;
      // Made anew in each round, so the idle time covers one read and its echo, not the whole
      // session. The weak pointer keeps the callback from holding the stream alive.
      Deadline deadline(ex, idle, [weak] {
        if (auto p = weak.lock()) p->reset();
      });
      if (auto r = co_await read_exact(*s, buf); !r) break;
      if (auto w = co_await s->write(buf); !w) break;
    }
    s->reset();
  });
}

Task<Result<std::chrono::steady_clock::duration>> ping(Swarm& swarm, const PeerId& peer,
                                                       std::chrono::milliseconds timeout) {
  // Taken before the stream is opened, so the returned duration includes the opening.
  const auto start = std::chrono::steady_clock::now();
  auto stream = co_await swarm.open_stream(peer, kProtocol);
  if (!stream) co_return std::unexpected(stream.error());
  StreamPtr s = *stream;
  std::weak_ptr<yamux::Stream> weak = s;
  Deadline deadline(swarm.executor(), timeout, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  std::array<std::uint8_t, kPayloadSize> out{}, back{};
  randombytes_buf(out.data(), out.size());
  auto w = co_await s->write(out);
  if (!w) co_return std::unexpected(w.error());
  auto r = co_await read_exact(*s, back);
  s->reset();
  // A reset by the deadline also shows up as a failed read; expired() tells the two apart.
  if (!r)
    co_return std::unexpected(deadline.expired() ? Error(ErrorKind::Timeout, "ping got no answer in time") : r.error());
  if (back != out) co_return fail(ErrorKind::InvalidData, "ping answered other bytes");
  co_return std::chrono::steady_clock::now() - start;
}

}  // namespace p2p::ping
