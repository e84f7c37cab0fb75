// The core of the bounded channels with one guaranteed slot per sending handle: `runtime::mpsc`
// (runtime/mpsc.hpp) and the channels that keep its sending rules while taking items differently.
//
// The rules written here once:
//   * a channel of buffer N holds up to N queued items shared by all senders, plus one item of its
//     own for every sending handle; a handle becomes blocked when the item it appended leaves more
//     than N items queued, and a blocked handle is refused as full at once;
//   * a channel refuses every send as disconnected once the receiver has closed it or is gone;
//   * copying a `Sender` makes a new handle with a slot of its own; moving keeps the slot; the
//     channel ends for the receiver when the last sender is gone;
//   * the consumer is woken through one waker, its own or the one a select installs.
//
// A channel's state derives from `ChannelState` and adds its queue with two operations: under the
// lock, `push_locked(value, slot)` appends an item (blocking `slot` as the rules say; a null `slot`
// is a handle that is let go at once, never blocked) and answers whether the consumer must be woken
// (which the sender then does through `wake_consumer`, outside the lock); `close_locked()`
// refuses further sends and releases every blocked handle. Its receiver derives from `ReceiverCore` and supplies
// `try_receive`.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/notify.hpp"

namespace runtime::slot {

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

// One sending handle's place in the channel.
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

// What every slot channel's state holds; the fields are guarded by `mutex`.
struct ChannelState {
  explicit ChannelState(std::size_t buf) : buffer(buf) {}
  std::mutex mutex;
  std::size_t buffer;
  std::size_t senders = 1;
  bool open = true;
  // Blocked handles, blocked longest first. A list: most channels never block a handle, and an
  // empty list holds no storage (a deque allocates even when empty).
  std::list<std::shared_ptr<SenderSlot>> parked;
  std::shared_ptr<runtime::detail::Notify> waker;
  // Set by the receiver (under the lock) when it found nothing to take, cleared (under the lock) by
  // the next item, close or end of the last sender: while it is set, a poll may answer "empty"
  // without the lock. An event that happened before something the consumer has since seen (a lock
  // of this or another channel it took) is never missed: clearing it is ordered before that.
  std::atomic<bool> quiet{false};

  // Wakes the consumer for an item just placed (outside the lock). A derived state may hide it with
  // one that hands the wake-up on, to be given later.
  static void wake_consumer(std::shared_ptr<runtime::detail::Notify> waker) { waker->notify(); }

  void close_locked() {
    open = false;
    quiet.store(false, std::memory_order_release);
    for (auto& s : parked) s->release_locked();
    parked.clear();
  }
};

template <class State>
class Sender {
 public:
  using value_type = typename State::value_type;

  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
      slot_ = std::make_shared<SenderSlot>();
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

  // Offers `value` once; never waits. Refused as full while this handle is blocked, as
  // disconnected once the channel has ended.
  std::expected<void, TrySendError<value_type>> try_send(value_type value) {
    using Error = TrySendError<value_type>;
    if (!state_) return std::unexpected(Error{SendErrorKind::Disconnected, std::move(value)});
    std::shared_ptr<runtime::detail::Notify> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (slot_->parked) return std::unexpected(Error{SendErrorKind::Full, std::move(value)});
      if (!state_->open) return std::unexpected(Error{SendErrorKind::Disconnected, std::move(value)});
      if (state_->push_locked(std::move(value), slot_)) waker = state_->waker;
      state_->quiet.store(false, std::memory_order_release);
    }
    if (waker) state_->wake_consumer(std::move(waker));
    return {};
  }

  // Places `value` as a new copy of this handle would, with its own guaranteed slot, and lets that
  // copy go at once, without making one: never refused as full (like a copy, it may leave more than
  // the buffer queued), refused as disconnected once the channel has ended. This handle's own slot
  // is neither used nor blocked, so several holders may call it on one handle at once.
  std::expected<void, TrySendError<value_type>> try_send_as_copy(value_type value) const {
    using Error = TrySendError<value_type>;
    if (!state_) return std::unexpected(Error{SendErrorKind::Disconnected, std::move(value)});
    std::shared_ptr<runtime::detail::Notify> waker;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->open) return std::unexpected(Error{SendErrorKind::Disconnected, std::move(value)});
      if (state_->push_locked(std::move(value), nullptr)) waker = state_->waker;
      state_->quiet.store(false, std::memory_order_release);
    }
    if (waker) state_->wake_consumer(std::move(waker));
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

 protected:
  explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)), slot_(std::make_shared<SenderSlot>()) {}

 private:
  void release() {
    if (!state_) return;
    std::shared_ptr<runtime::detail::Notify> waker;
    {
      std::lock_guard lock(state_->mutex);
      slot_->alive = false;
      if (--state_->senders == 0) {
        waker = state_->waker;
        state_->quiet.store(false, std::memory_order_release);
      }
    }
    if (waker) waker->notify();
    state_.reset();
    slot_.reset();
  }

  std::shared_ptr<State> state_;
  std::shared_ptr<SenderSlot> slot_;
};

// The waiting, closing and select-source side of a receiver; `Derived` supplies
// `std::expected<value_type, TryRecvError> try_receive()` and ends the channel when destroyed.
template <class Derived, class State>
class ReceiverCore {
 public:
  using value_type = typename State::value_type;
  using output_type = std::optional<value_type>;

  ReceiverCore(const ReceiverCore&) = delete;
  ReceiverCore& operator=(const ReceiverCore&) = delete;

  // Waits for the next item; nothing once the channel has ended (and on every later call).
  // Cancelling the wait takes nothing from the channel.
  boost::asio::awaitable<std::optional<value_type>> recv() {
    if (!waker_is_own_) reset_waker();
    for (;;) {
      auto r = self().try_receive();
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
    state_->close_locked();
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
    auto r = self().try_receive();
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

 protected:
  explicit ReceiverCore(std::shared_ptr<State> state)
      : state_(std::move(state)), own_(runtime::detail::Notify::make()) {
    state_->waker = own_;
  }
  ReceiverCore(ReceiverCore&&) noexcept = default;
  // Takes over `other`'s channel; the derived receiver ends its own one first.
  ReceiverCore& operator=(ReceiverCore&&) noexcept = default;
  ~ReceiverCore() = default;

  std::shared_ptr<State> state_;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  std::shared_ptr<runtime::detail::Notify> own_;
  bool waker_is_own_ = true;
};

}  // namespace runtime::slot
