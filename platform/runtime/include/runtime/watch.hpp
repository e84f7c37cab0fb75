// Watch channel: the latest value, with change notification.
//
// One `Sender` (move-only) publishes; any number of `Receiver`s read. Each receiver remembers the
// version it has seen last; copying a receiver gives an independent one that has seen what the
// original had seen. Publishing replaces the value and wakes every receiver waiting in `changed`;
// it fails (and stores nothing) when no receiver exists any more. When the sender is dropped the
// channel has ended: `changed` first reports any value the receiver had not yet seen, then `Closed`.
// Reading and publishing hold a lock only for copying the value. All operations are thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel_end.hpp"
#include "runtime/notify.hpp"

namespace runtime::watch {

struct Closed {};
// Publishing failed because no receiver is left.
struct NoReceivers {
  std::string display() const { return "channel closed"; }
};

namespace detail {
template <class T>
struct State {
  explicit State(T v) : value(std::move(v)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 1;
  std::vector<std::shared_ptr<runtime::detail::Notify>> waiters;

  void wake_all() {
    std::vector<std::shared_ptr<runtime::detail::Notify>> ws;
    {
      std::lock_guard lock(mutex);
      ws = waiters;
    }
    for (auto& w : ws) w->notify();
  }
  // The sender goes: every waiting receiver sees the end.
  void drop_sender() {
    {
      std::lock_guard lock(mutex);
      sender_alive = false;
    }
    wake_all();
  }
};
}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public runtime::detail::ChannelEnd<detail::State<T>, &detail::State<T>::drop_sender> {
  using End = runtime::detail::ChannelEnd<detail::State<T>, &detail::State<T>::drop_sender>;
  using End::state_;

 public:
  std::expected<void, NoReceivers> send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return std::unexpected(NoReceivers{});
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->wake_all();
    return {};
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers;
  }

  // A new receiver that has seen the current value.
  Receiver<T> subscribe() const { return Receiver<T>(state_, true); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U initial);
  explicit Sender(std::shared_ptr<detail::State<T>> s) : End(std::move(s)) {}
};

template <class T>
class Receiver {
 public:
  Receiver(const Receiver& o) : state_(o.state_), seen_(o.seen_) { attach(); }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(const Receiver& o) {
    if (this != &o) *this = Receiver(o);
    return *this;
  }
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      detach();
      state_ = std::move(o.state_);
      seen_ = o.seen_;
      notify_ = std::move(o.notify_);
    }
    return *this;
  }
  ~Receiver() { detach(); }

  // The current value, without marking it seen.
  T peek() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The current value, marked seen.
  T read() {
    std::lock_guard lock(state_->mutex);
    seen_ = state_->version;
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits until a value this receiver has not seen is published (it is then marked seen), or
  // reports `Closed` once the sender is gone and every value has been seen.
  boost::asio::awaitable<std::expected<void, Closed>> changed() {
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return std::expected<void, Closed>{};
        }
        if (!state_->sender_alive) co_return std::unexpected(Closed{});
        // Registered under the same lock as the check above, so a value published after it wakes this one.
        if (!notify_) {
          notify_ = runtime::detail::Notify::make();
          state_->waiters.push_back(notify_);
        }
      }
      co_await notify_->async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  friend class Sender<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(U initial);

  Receiver(std::shared_ptr<detail::State<T>> s, bool add) : state_(std::move(s)) {
    if (add) {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->version;
      ++state_->receivers;
    }
  }

  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->receivers;
    if (!notify_) return;
    auto& w = state_->waiters;
    w.erase(std::remove(w.begin(), w.end(), notify_), w.end());
  }

  std::shared_ptr<detail::State<T>> state_;
  std::uint64_t seen_ = 0;
  // Made by the first wait in `changed` (most receivers are only read, or copied and dropped).
  std::shared_ptr<runtime::detail::Notify> notify_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(T initial) {
  auto s = std::make_shared<detail::State<T>>(std::move(initial));
  Receiver<T> r(s, false);
  return {Sender<T>(s), std::move(r)};
}

}  // namespace runtime::watch
