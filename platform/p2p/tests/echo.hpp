// An echo service for swarm tests: the handler reads its stream to the end and writes it all back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p2p/byte_stream.hpp"
#include "p2p/swarm.hpp"

namespace p2p::test {

// All that a stream carries until its far side ends writing.
inline Task<Result<std::vector<std::uint8_t>>> read_all(ByteStream& s) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buf(256 * 1024);
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

inline ProtocolHandler echo_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    auto all = co_await read_all(*s);
    if (!all) co_return;
    co_await s->write(*all);
    co_await s->close_write();
  };
}

}  // namespace p2p::test
