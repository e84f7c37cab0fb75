// Bounded multi-producer, single-consumer channel with one guaranteed slot per sender.
//
// A channel of buffer N holds up to N queued items shared by all senders, plus one item of its own
// for every sending handle. Sending never waits: `try_send` either appends the item or refuses it
// at once, handing the item back:
//   * full: this handle is blocked. A handle becomes blocked when the item it appended leaves more
//     than N items queued; every item the receiver takes releases one blocked handle, the one
//     blocked longest first. A blocked handle is refused even while other handles can still place
//     items (so with one handle and N = 10, 11 sends succeed and the 12th is refused);
//   * disconnected: the receiver is gone or has closed the channel.
// Items come out in the order in which the channel accepted them; items of one handle keep their
// order.
//
// Copying a `Sender` makes a new handle with a slot of its own; moving keeps the slot. The channel
// ends when the last sender is gone (the receiver then yields what is queued, then the end) or when
// the receiver closes it. Destroying the receiver destroys every queued item at once, outside the
// channel's lock, so item destructors may use channels (even this one).
//
// Thread safety: every operation may be called from any thread. A `Sender` object is used by one
// holder at a time; the `Receiver` has one consumer.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/notify.hpp"

namespace runtime::mpsc {

enum class SendErrorKind { Full, Disconnected };

// The refusal of a non-waiting send, with the refused item.
template <class T>
struct TrySendError {
  SendErrorKind kind;
  T value;

  bool is_full() const { return kind == SendErrorKind::Full; }
  bool is_disconnected() const { return kind == SendErrorKind::Disconnected; }
  std::string display() const {
    return kind == SendErrorKind::Full ? "send failed because channel is full" : "send failed because receiver is gone";
  }
};

enum class TryRecvError { Empty, Disconnected };

namespace detail {

struct SenderSlot {
  bool parked = false;
  bool alive = true;
  // Woken when the handle stops being blocked (or the channel ends); made on first wait.
  std::shared_ptr<runtime::detail::Notify> room;
  void release_locked() {
    parked = false;
    if (room) room->notify();
  }
};

template <class T>
struct State {
  explicit State(std::size_t buf) : buffer(buf) {}
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t buffer;
  std::size_t senders = 1;
  bool open = true;
  std::deque<std::shared_ptr<SenderSlot>> parked;
  std::shared_ptr<runtime::detail::Notify> waker;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
      slot_ = std::make_shared<detail::SenderSlot>();
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Offers `value` once; never waits. See the header comment for the two refusals.
  std::expected<void, TrySendError<T>> try_send(T value) {
    if (!state_) return std::unexpected(TrySendError<T>{SendErrorKind::Disconnected, std::move(value)});
    std::shared_ptr<runtime::detail::Notify> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (slot_->parked) return std::unexpected(TrySendError<T>{SendErrorKind::Full, std::move(value)});
      if (!state_->open) return std::unexpected(TrySendError<T>{SendErrorKind::Disconnected, std::move(value)});
      const bool was_empty = state_->queue.empty();
      state_->queue.push_back(std::move(value));
      if (state_->queue.size() > state_->buffer) {
        slot_->parked = true;
        state_->parked.push_back(slot_);
      }
      // The consumer only ever waits after seeing an empty queue, so only the item that ends
      // the emptiness needs to wake it.
      if (was_empty) waker = state_->waker;
    }
    if (waker) waker->notify();
    return {};
  }

  // Waits until this handle may place an item again (it is not blocked) or the channel has ended;
  // true when there is room, false when the channel has ended. Takes nothing and reserves
  // nothing: with several holders of copies, a later `try_send` may still be refused. Cancelling
  // the wait is safe.
  boost::asio::awaitable<bool> wait_for_room() {
    for (;;) {
      std::shared_ptr<runtime::detail::Notify> room;
      {
        if (!state_) co_return false;
        std::lock_guard lock(state_->mutex);
        if (!state_->open) co_return false;
        if (!slot_->parked) co_return true;
        if (!slot_->room) slot_->room = runtime::detail::Notify::make();
        room = slot_->room;
      }
      co_await room->async_wait(boost::asio::use_awaitable);
    }
  }

  // True when the receiver is gone or has closed the channel.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->open;
  }

  // True when both handles feed the same channel.
  bool same_channel(const Sender& other) const { return state_ == other.state_; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Sender(std::shared_ptr<detail::State<T>> state)
      : state_(std::move(state)), slot_(std::make_shared<detail::SenderSlot>()) {}

  void release() {
    if (!state_) return;
    std::shared_ptr<runtime::detail::Notify> waker;
    {
      std::lock_guard lock(state_->mutex);
      slot_->alive = false;
      if (--state_->senders == 0) waker = state_->waker;
    }
    if (waker) waker->notify();
    state_.reset();
    slot_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
  std::shared_ptr<detail::SenderSlot> slot_;
};

template <class T>
class Receiver {
 public:
  using output_type = std::optional<T>;

  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      shutdown();
      state_ = std::move(other.state_);
      own_ = std::move(other.own_);
      waker_is_own_ = other.waker_is_own_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { shutdown(); }

  // Takes the next item without waiting.
  std::expected<T, TryRecvError> try_receive() {
    if (!state_) return std::unexpected(TryRecvError::Disconnected);
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
      T item = std::move(state_->queue.front());
      state_->queue.pop_front();
      while (!state_->parked.empty()) {
        auto slot = std::move(state_->parked.front());
        state_->parked.pop_front();
        if (slot->alive) {
          slot->release_locked();
          break;
        }
      }
      return item;
    }
    if (state_->senders == 0 || !state_->open) return std::unexpected(TryRecvError::Disconnected);
    return std::unexpected(TryRecvError::Empty);
  }

  // Waits for the next item; nothing once the channel has ended (and on every later call).
  // Cancelling the wait takes nothing from the channel.
  boost::asio::awaitable<std::optional<T>> recv() {
    if (!waker_is_own_) reset_waker();
    for (;;) {
      auto r = try_receive();
      if (r) co_return std::move(*r);
      if (r.error() == TryRecvError::Disconnected) co_return std::nullopt;
      co_await own_->async_wait(boost::asio::use_awaitable);
    }
  }

  // Refuses further sends (they fail as disconnected) and releases every blocked handle; queued
  // items can still be received.
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->open = false;
    for (auto& s : state_->parked) s->release_locked();
    state_->parked.clear();
  }

  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Select source interface (runtime/select.hpp): poll without waiting, and choose who is woken.
  //
  // g++ 12 takes the empty inner optional, moved into the outer one, for a read of an
  // uninitialised value (-Wmaybe-uninitialized: a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<output_type> poll() {
    auto r = try_receive();
    if (r) return output_type(std::move(*r));
    if (r.error() == TryRecvError::Disconnected) return output_type(std::nullopt);
    return std::nullopt;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  void set_waker(std::shared_ptr<runtime::detail::Notify> n) {
    if (!state_) return;
    waker_is_own_ = n == own_;
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(n);
  }
  void reset_waker() { set_waker(own_); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Receiver(std::shared_ptr<detail::State<T>> state)
      : state_(std::move(state)), own_(runtime::detail::Notify::make()) {
    state_->waker = own_;
  }

  void shutdown() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->open = false;
      for (auto& s : state_->parked) s->release_locked();
      state_->parked.clear();
      state_->waker.reset();
      dropped.swap(state_->queue);
    }
    state_.reset();
    // `dropped` is destroyed here, outside the lock.
  }

  std::shared_ptr<detail::State<T>> state_;
  std::shared_ptr<runtime::detail::Notify> own_;
  bool waker_is_own_ = true;
};

// Creates a channel with `buffer` shared places (plus one per sender) and its first sender.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t buffer) {
  auto state = std::make_shared<detail::State<T>>(buffer);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime::mpsc
