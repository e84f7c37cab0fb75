// A bounded queue of events from one producer side to one consumer, usable from any thread.
//
// The swarm pushes its events here from its strand; an actor takes them from its own executor with
// `next()`, or waits on them together with its mailbox through `runtime::select` (the queue is a
// select source: `poll`, `set_waker`, `reset_waker`). Past `capacity` unread events, `push` drops
// the oldest and counts it (`dropped()`), so a consumer that stops reading costs bounded memory.
//
// A queue whose events are not all alike uses the other two instead: `offer` refuses an event past
// `capacity` (counted, and handed back to the caller), and
// `push_kept` always queues, past `capacity` too, for events that someone waits on and whose number
// the consumer bounds itself (the answers to its own requests). Such a queue never uses `push`,
// which could drop a kept event.
//
// Threads: `push`, `offer`, `push_kept`, `poll`, `dropped` from any thread; one consumer waits at
// a time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/notify.hpp"

namespace p2p {

template <class T>
class EventQueue {
 public:
  using output_type = T;

  explicit EventQueue(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), own_(runtime::detail::Notify::make()), waker_(own_) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void push(T item) {
    std::shared_ptr<runtime::detail::Notify> w;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= capacity_) {
        queue_.pop_front();
        ++dropped_;
      }
      queue_.push_back(std::move(item));
      w = waker_;
    }
    if (w) w->notify();
  }

  // Queues the event and returns nothing, or, when `capacity` events are waiting, counts it as
  // dropped and hands it back.
  std::optional<T> offer(T item) {
    std::shared_ptr<runtime::detail::Notify> w;
    {
      std::lock_guard lock(mutex_);
      if (queue_.size() >= capacity_) {
        ++dropped_;
        return std::optional<T>(std::move(item));
      }
      queue_.push_back(std::move(item));
      w = waker_;
    }
    if (w) w->notify();
    return std::nullopt;
  }

  void push_kept(T item) {
    std::shared_ptr<runtime::detail::Notify> w;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
      w = waker_;
    }
    if (w) w->notify();
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

  // The oldest event, without waiting.
  std::optional<T> poll() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

  void set_waker(std::shared_ptr<runtime::detail::Notify> n) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(n);
  }
  void reset_waker() { set_waker(own_); }

  // Waits for the next event; runs on the caller's executor.
  boost::asio::awaitable<T> next() {
    reset_waker();
    for (;;) {
      if (auto e = poll()) co_return std::move(*e);
      co_await own_->async_wait(boost::asio::use_awaitable);
    }
  }

  std::size_t dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> queue_;
  std::size_t capacity_;
  std::size_t dropped_ = 0;
  std::shared_ptr<runtime::detail::Notify> own_, waker_;
};

}  // namespace p2p
