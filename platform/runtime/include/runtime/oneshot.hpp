// One-shot channel: one value, from one sender to one receiver.
//
// `Sender::send` stores the value without waiting; it fails, handing the value back, when the
// receiver is gone. Destroying an unused sender ends the channel: the receiver's wait then reports
// `Closed`. Destroying the receiver drops a value stored but not taken. Both ends are move-only and
// may live on different threads.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/channel_end.hpp"
#include "runtime/notify.hpp"

namespace runtime::oneshot {

struct Closed {};

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<runtime::detail::Notify> notify = runtime::detail::Notify::make();

  // The sender goes (with or without a value): the receiver's wait ends.
  void drop_sender() {
    {
      std::lock_guard lock(mutex);
      sender_alive = false;
    }
    notify->notify();
  }
  // The receiver goes: a value stored but not taken is destroyed, outside the lock.
  void drop_receiver() {
    std::optional<T> dropped;
    {
      std::lock_guard lock(mutex);
      receiver_alive = false;
      if (value) {
        dropped.emplace(std::move(*value));
        value.reset();
      }
    }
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
  // g++ 12 takes the value member of an expected in its error state, moved as a whole into the
  // result, for a read of an uninitialised value (-Wmaybe-uninitialized: a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // Stores the value for the receiver; on failure (receiver gone, or already sent) returns it.
  std::expected<void, T> send(T value) {
    if (!state_) return std::unexpected(std::move(value));
    std::shared_ptr<runtime::detail::Notify> n;
    {
      std::unique_lock lock(state_->mutex);
      state_->sender_alive = false;
      if (!state_->receiver_alive) {
        lock.unlock();
        state_.reset();
        return std::unexpected(std::move(value));
      }
      state_->value.emplace(std::move(value));
      n = state_->notify;
    }
    state_.reset();
    n->notify();
    return {};
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // True when the receiver has gone, so a send would fail.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Sender(std::shared_ptr<detail::State<T>> s) : End(std::move(s)) {}
};

template <class T>
class Receiver : public runtime::detail::ChannelEnd<detail::State<T>, &detail::State<T>::drop_receiver> {
  using End = runtime::detail::ChannelEnd<detail::State<T>, &detail::State<T>::drop_receiver>;
  using End::state_;

 public:
  // As in `Sender::send`: g++ 12 warns of the unused member of an expected moved into the optional.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  // The value if it has arrived; `Closed` if the sender went without one; nothing while pending.
  std::optional<std::expected<T, Closed>> try_receive() {
    if (!state_) return std::expected<T, Closed>(std::unexpected(Closed{}));
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      std::expected<T, Closed> r(std::move(*state_->value));
      state_->value.reset();
      return r;
    }
    if (!state_->sender_alive) return std::expected<T, Closed>(std::unexpected(Closed{}));
    return std::nullopt;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // Waits for the value, or for the sender to go without one. Cancelling the wait loses nothing.
  boost::asio::awaitable<std::expected<T, Closed>> recv() {
    for (;;) {
      if (auto r = try_receive()) {
        this->drop();
        co_return std::move(*r);
      }
      co_await state_->notify->async_wait(boost::asio::use_awaitable);
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();
  explicit Receiver(std::shared_ptr<detail::State<T>> s) : End(std::move(s)) {}
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::State<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace runtime::oneshot
