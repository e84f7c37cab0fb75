// Two connected in-memory byte streams on one executor: what one end writes, the other reads.
// Tests and the fuzzer drive a Yamux session with it, byte by byte if they like, without sockets.
// With a capacity, a write waits while the other end holds that many unread bytes (a peer that does
// not read). A read returns what is buffered before it reports a close, so bytes written just before a close
// still arrive (the order that a real socket may produce too).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>

#include "p2p/byte_stream.hpp"

namespace p2p::test {

class MemoryPipeEnd final : public ByteStream {
 public:
  struct Shared {
    Shared(const asio::any_io_executor& ex, std::size_t cap) : capacity(cap), signal(ex) {}
    std::size_t capacity;
    std::deque<std::uint8_t> buffer[2];  // buffer[i]: bytes waiting for end i
    bool write_closed[2] = {false, false};
    bool closed = false;
    Signal signal;
  };

  MemoryPipeEnd(std::shared_ptr<Shared> shared, int side) : shared_(std::move(shared)), side_(side) {}

  Task<Result<std::size_t>> read_some(std::span<std::uint8_t> out) override {
    auto sh = shared_;
    for (;;) {
      auto& in = sh->buffer[side_];
      if (!in.empty()) {
        const std::size_t n = std::min(out.size(), in.size());
        std::copy_n(in.begin(), n, out.begin());
        in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
        sh->signal.notify();  // a writer may wait for room
        co_return n;
      }
      if (sh->closed) co_return fail(ErrorKind::Closed, "pipe closed");
      if (sh->write_closed[1 - side_]) co_return 0;
      co_await sh->signal.wait();
    }
  }

  Task<Result<void>> write(std::span<const std::uint8_t> data) override {
    auto sh = shared_;
    auto& to = sh->buffer[1 - side_];
    while (to.size() >= sh->capacity && !sh->closed) co_await sh->signal.wait();
    if (sh->closed || sh->write_closed[side_]) co_return fail(ErrorKind::Closed, "pipe closed");
    to.insert(to.end(), data.begin(), data.end());
    sh->signal.notify();
    co_return Result<void>{};
  }

  Task<Result<void>> close_write() override {
    shared_->write_closed[side_] = true;
    shared_->signal.notify();
    co_return Result<void>{};
  }

  void close() override {
    shared_->closed = true;
    shared_->signal.notify();
  }

  std::size_t pending_for_me() const { return shared_->buffer[side_].size(); }

 private:
  std::shared_ptr<Shared> shared_;
  int side_;
};

inline std::pair<std::shared_ptr<MemoryPipeEnd>, std::shared_ptr<MemoryPipeEnd>> memory_pipe(
    const asio::any_io_executor& ex, std::size_t capacity = SIZE_MAX) {
  auto shared = std::make_shared<MemoryPipeEnd::Shared>(ex, capacity);
  return {std::make_shared<MemoryPipeEnd>(shared, 0), std::make_shared<MemoryPipeEnd>(shared, 1)};
}

}  // namespace p2p::test
