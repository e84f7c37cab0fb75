// Copies bytes both ways between two streams until both directions end, the byte budget is spent or
// the duration passes; then both streams are torn down.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "p2p/swarm.hpp"
#include "runtime/deadline.hpp"

namespace p2p::relay {

struct Bridge {
  explicit Bridge(const asio::any_io_executor& ex) : done_signal(ex) {}
  StreamPtr a, b;
  std::uint64_t bytes = 0, max_bytes = 0;
  int open_directions = 2;
  Signal done_signal;
  void teardown() {
    a->reset();
    b->reset();
  }
};

inline Task<void> copy_one_way(std::shared_ptr<Bridge> br, StreamPtr from, StreamPtr to) {
  std::vector<std::uint8_t> buf(16 * 1024);
  for (;;) {
    auto n = co_await from->read_some(buf);
    if (!n || *n == 0) {
      if (n) co_await to->close_write();
      break;
    }
    br->bytes += *n;
    if (br->bytes > br->max_bytes) {
      br->teardown();
      break;
    }
    if (auto w = co_await to->write(std::span(buf).first(*n)); !w) {
      br->teardown();
      break;
    }
  }
  if (--br->open_directions == 0) br->done_signal.notify();
}

// Returns the bytes relayed once the circuit is over.
inline Task<std::uint64_t> run_bridge(const asio::any_io_executor& ex, StreamPtr a, StreamPtr b,
                                      std::uint64_t max_bytes, std::chrono::seconds max_duration) {
  auto br = std::make_shared<Bridge>(ex);
  br->a = a;
  br->b = b;
  br->max_bytes = max_bytes;
  std::weak_ptr<Bridge> weak = br;
  Deadline deadline(ex, max_duration, [weak] {
    if (auto p = weak.lock()) p->teardown();
  });
  asio::co_spawn(ex, copy_one_way(br, a, b), asio::detached);
  asio::co_spawn(ex, copy_one_way(br, b, a), asio::detached);
  while (br->open_directions > 0) co_await br->done_signal.wait();
  br->teardown();
  co_return br->bytes;
}

}  // namespace p2p::relay
