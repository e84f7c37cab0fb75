// A bounded queue of a protocol's events for the one consumer that drives it (the transport task,
// or a test). Past `capacity` the oldest event is dropped, so a consumer that stops taking events
// costs a fixed amount of memory. Belongs to one executor, like the swarm.
#pragma once

#include <deque>
#include <optional>

#include "p2p/byte_stream.hpp"

namespace p2p {

template <class E>
class MemberEvents {
 public:
  MemberEvents(const asio::any_io_executor& ex, std::size_t capacity) : signal_(ex), capacity_(capacity) {}

  void push(E e) {
    if (events_.size() >= capacity_) events_.pop_front();
    events_.push_back(std::move(e));
    signal_.notify();
  }
  void close() {
    closed_ = true;
    signal_.notify();
  }
  std::optional<E> poll() {
    if (events_.empty()) return std::nullopt;
    E e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  Task<std::optional<E>> next() {
    while (events_.empty() && !closed_) co_await signal_.wait();
    if (events_.empty()) co_return std::nullopt;
    E e = std::move(events_.front());
    events_.pop_front();
    co_return e;
  }
  std::size_t size() const { return events_.size(); }

 private:
  std::deque<E> events_;
  Signal signal_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace p2p
