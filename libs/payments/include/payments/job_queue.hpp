// A bounded queue between threads whose senders wait for room.
//
// `send` appends at once while fewer than `capacity` items are queued and no earlier sender is
// waiting; otherwise it waits, first come first served, until the receiver takes items out. It
// fails, handing the item back, when the receiver has closed the queue (`Closed`) or when the
// waiting coroutine is cancelled (`Cancelled`): a sender never loses its item.
//
// The queue ends for the receiver when every sender is gone (queued items are still received
// first). Closing or destroying the receiver refuses further sends and hands every waiting sender
// its item back. Both ends may be used from any thread; each end object by one holder at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/notify.hpp"

namespace payments::queue {

template <class T>
struct SendError {
  enum class Kind { Closed, Cancelled };
  Kind kind;
  T value;
  std::string display() const {
    return kind == Kind::Closed ? "send failed because receiver is gone" : "send cancelled while waiting for room";
  }
};

namespace detail {
using Waker = std::shared_ptr<runtime::detail::Notify>;
template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t capacity;
  std::size_t senders = 1;
  bool open = true;
  std::deque<Waker> waiting;  // senders waiting for room, oldest first
  Waker receiver = runtime::detail::Notify::make();

  void erase(const Waker& w) {
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (*it == w) {
        waiting.erase(it);
        return;
      }
    }
  }
  // The sender to wake when there is room for it (call with the mutex held).
  Waker next_with_room() const { return !waiting.empty() && items.size() < capacity ? waiting.front() : nullptr; }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& o) : state_(o.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { release(); }

  boost::asio::awaitable<std::expected<void, SendError<T>>> send(T value) {
    using Error = SendError<T>;
    auto state = state_;  // the queue outlives this call even if the sender object goes
    auto& s = *state;
    const detail::Waker me = runtime::detail::Notify::make();
    bool in_line = false;
    for (;;) {
      detail::Waker wake_receiver, wake_next;
      bool placed = false;
      {
        std::lock_guard lock(s.mutex);
        if (!s.open) {
          if (in_line) s.erase(me);
          co_return std::unexpected(Error{Error::Kind::Closed, std::move(value)});
        }
        const bool my_turn = s.waiting.empty() || s.waiting.front() == me;
        if (my_turn && s.items.size() < s.capacity) {
          if (in_line) s.waiting.pop_front();
          if (s.items.empty()) wake_receiver = s.receiver;
          s.items.push_back(std::move(value));
          wake_next = s.next_with_room();
          placed = true;
        } else if (!in_line) {
          s.waiting.push_back(me);
          in_line = true;
        }
      }
      if (wake_receiver) wake_receiver->notify();
      if (wake_next) wake_next->notify();
      if (placed) co_return std::expected<void, Error>{};
      auto [ec] = co_await me->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (ec) {
        detail::Waker next;
        {
          std::lock_guard lock(s.mutex);
          s.erase(me);
          next = s.next_with_room();
        }
        if (next) next->notify();
        co_return std::unexpected(Error{Error::Kind::Cancelled, std::move(value)});
      }
    }
  }

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return !state_->open;
  }

 private:
  void release() {
    if (!state_) return;
    detail::Waker wake;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) wake = state_->receiver;
    }
    if (wake) wake->notify();
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!state_) return;
    close();
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      dropped.swap(state_->items);
    }
    // `dropped` is destroyed here, outside the lock.
  }

  // The next item without waiting; nullopt when none is queued.
  std::optional<T> try_receive() {
    detail::Waker next;
    std::optional<T> out;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->items.empty()) return std::nullopt;
      out.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
      next = state_->next_with_room();
    }
    if (next) next->notify();
    return out;
  }

  // The next item; nullopt once every sender is gone and the queue is empty.
  boost::asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      if (auto item = try_receive()) co_return item;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty() && state_->senders == 0) co_return std::nullopt;
      }
      co_await state_->receiver->async_wait(boost::asio::use_awaitable);
    }
  }

  // Refuses further sends and hands every waiting sender its item back. Queued items stay and
  // can still be taken with try_receive.
  void close() {
    std::deque<detail::Waker> waiting;
    {
      std::lock_guard lock(state_->mutex);
      state_->open = false;
      waiting = state_->waiting;
    }
    for (auto& w : waiting) w->notify();
  }

  std::size_t queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace payments::queue
