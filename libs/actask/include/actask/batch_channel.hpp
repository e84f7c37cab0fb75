// The channel under a task's mailbox: bounded, many producers, one consumer, one guaranteed slot per
// sending handle, drained a whole batch at a time.
//
// The sending rules are those of `runtime::mpsc` (runtime/mpsc.hpp), with its error types:
//   * a channel of buffer N holds up to N queued items shared by all senders, plus one item of its
//     own for every sending handle;
//   * a handle becomes blocked when the item it appended leaves more than N items queued; `try_send`
//     of a blocked handle is refused as full at once, even while other handles can still place items;
//   * every item the consumer takes releases one blocked handle, the one blocked longest first; a
//     refused send never waits (`wait_for_room` waits apart, taking nothing);
//   * after the receiver is closed or gone every send is refused as disconnected.
// Items come out in the order in which the channel accepted them; items of one handle keep their order.
//
// What differs is how the consumer takes them. When its own batch is used up, the consumer moves
// every pending item into it in one step under the lock, then hands them out one by one without the
// lock. The moved items still count as queued until they are handed out (so the bound is exactly
// that of `runtime::mpsc`): the count the senders check is the pending items plus what is left of
// the batch, which the consumer publishes with one atomic decrement per item; it takes the lock for
// an item only when some handle is blocked. Items of the batch belong to the receiver: a later
// consumer of the same receiver gets them, and destroying the receiver destroys them with the rest.
//
// A blocked handle is released the moment an item is handed out (its next `try_send` succeeds), but
// a consumer that names its executor (`wake_senders_late_on`, the run loops do) wakes the senders
// waiting in `wait_for_room` a little later, together: after a quarter of the buffer has been handed
// out, when it finds nothing left, or when its current step on that executor ends, whichever comes
// first. A waiting producer then comes back to a quarter of the buffer instead of to one free place,
// and a steady producer and consumer meet a few times per buffer instead of once per item.
//
// The consumer is woken only when it may be asleep: a poll that found nothing marks it idle, and
// only the first item appended after that notifies its waker. Every wait of a consumer comes after
// such a poll (runtime/select.hpp registers its waker first), so no item can arrive unnoticed.
//
// Copying a `Sender` makes a new handle with a slot of its own; moving keeps the slot. The channel
// ends when the last sender is gone (the receiver then yields what is queued, then the end) or when
// the receiver closes it. Item destructors run outside the channel's lock, so they may use channels.
//
// Thread safety: every operation may be called from any thread. A `Sender` object is used by one
// holder at a time; the `Receiver` has one consumer.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/mpsc.hpp"
#include "runtime/notify.hpp"

namespace actask::batch {

using runtime::mpsc::SendErrorKind;
using runtime::mpsc::TryRecvError;
using runtime::mpsc::TrySendError;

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
  std::vector<T> pending;
  // Items moved into the consumer's batch and not yet handed out. Written by the consumer (under the
  // lock when it refills, without it when it hands an item out), read by senders under the lock.
  std::atomic<std::size_t> taken{0};
  // `parked.size()`, readable without the lock (written under it).
  std::atomic<std::size_t> parked_count{0};
  std::size_t buffer;
  std::size_t senders = 1;
  bool open = true;
  // The consumer's last poll found nothing: the next appended item wakes it.
  bool consumer_idle = false;
  std::deque<std::shared_ptr<SenderSlot>> parked;
  std::shared_ptr<runtime::detail::Notify> waker;
  // Waiters of handles that hand-outs released and that are not woken yet (Receiver::take_from_batch).
  std::vector<std::shared_ptr<runtime::detail::Notify>> released;
  bool wake_posted = false;

  // Wakes the waiters of released handles. Takes the lock.
  void wake_released() {
    std::vector<std::shared_ptr<runtime::detail::Notify>> now;
    {
      std::lock_guard lock(mutex);
      now.swap(released);
      wake_posted = false;
    }
    for (auto& n : now) n->notify();
  }

  // Releases up to `n` blocked handles, longest blocked first; their waiters are woken later by
  // the caller, through `woken`. Under the lock.
  void release_locked(std::size_t n, std::vector<std::shared_ptr<runtime::detail::Notify>>& woken) {
    while (n > 0 && !parked.empty()) {
      auto slot = std::move(parked.front());
      parked.pop_front();
      if (!slot->alive) continue;
      slot->parked = false;
      if (slot->room) woken.push_back(slot->room);
      --n;
    }
    parked_count.store(parked.size());
  }
  void release_all_locked() {
    for (auto& s : parked) s->release_locked();
    parked.clear();
    parked_count.store(0);
    for (auto& n : released) n->notify();
    released.clear();
  }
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
      state_->pending.push_back(std::move(value));
      if (state_->pending.size() + state_->taken.load() > state_->buffer) {
        slot_->parked = true;
        state_->parked.push_back(slot_);
        state_->parked_count.store(state_->parked.size());
        // An item handed out between the count and the publication of this block did not see it
        // and released nobody: count again, and when that item made room, the handle stays free.
        if (state_->pending.size() + state_->taken.load() <= state_->buffer) {
          slot_->parked = false;
          state_->parked.pop_back();
          state_->parked_count.store(state_->parked.size());
        }
      }
      if (state_->consumer_idle) {
        state_->consumer_idle = false;
        waker = state_->waker;
      }
    }
    if (waker) waker->notify();
    return {};
  }

  // Waits until this handle may place an item again (it is not blocked) or the channel has ended;
  // true when there is room, false when the channel has ended. Takes nothing and reserves nothing.
  // Cancelling the wait is safe.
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

  Receiver(Receiver&& other) noexcept
      : state_(std::move(other.state_)),
        own_(std::move(other.own_)),
        waker_is_own_(other.waker_is_own_),
        batch_(std::move(other.batch_)),
        next_(std::exchange(other.next_, 0)),
        late_(std::move(other.late_)),
        since_release_(std::exchange(other.since_release_, 0)) {
    other.batch_.clear();
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      shutdown();
      state_ = std::move(other.state_);
      own_ = std::move(other.own_);
      waker_is_own_ = other.waker_is_own_;
      batch_ = std::move(other.batch_);
      other.batch_.clear();
      next_ = std::exchange(other.next_, 0);
      late_ = std::move(other.late_);
      since_release_ = std::exchange(other.since_release_, 0);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { shutdown(); }

  // Takes the next item without waiting.
  std::expected<T, TryRecvError> try_receive() {
    if (next_ < batch_.size()) return take_from_batch();
    if (!state_) return std::unexpected(TryRecvError::Disconnected);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->pending.empty()) {
        // About to wait (or done): no released handle waits any longer.
        for (auto& n : state_->released) n->notify();
        state_->released.clear();
        if (state_->senders == 0 || !state_->open) return std::unexpected(TryRecvError::Disconnected);
        state_->consumer_idle = true;
        return std::unexpected(TryRecvError::Empty);
      }
      // `batch_` is empty here and keeps its capacity for the producers' next round.
      batch_.swap(state_->pending);
      state_->taken.store(batch_.size());
      state_->consumer_idle = false;
    }
    return take_from_batch();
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
    state_->release_all_locked();
  }

  // Items not yet handed out: the rest of the batch and the pending ones.
  std::size_t queued() const {
    const std::size_t taken = batch_.size() - next_;
    if (!state_) return taken;
    std::lock_guard lock(state_->mutex);
    return taken + state_->pending.size();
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

  // Lets the consumer wake the waiting senders it releases later, in one go (see the header
  // comment); never later than the end of its current step on `consumer` (its strand), so a handler
  // that suspends until a waiting sender got through cannot stall. Called by the consumer.
  void wake_senders_late_on(boost::asio::any_io_executor consumer) { late_.emplace(std::move(consumer)); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Receiver(std::shared_ptr<detail::State<T>> state)
      : state_(std::move(state)), own_(runtime::detail::Notify::make()) {
    state_->waker = own_;
  }

  T take_from_batch() {
    T item = std::move(batch_[next_++]);
    if (next_ == batch_.size()) {
      batch_.clear();  // moved-from shells only
      next_ = 0;
    }
    // Sequentially consistent, like the senders' publication of a block: of an item handed out
    // and a handle blocking at the same time, at least one sees the other.
    state_->taken.fetch_sub(1);
    if (state_->parked_count.load() > 0) release_one();
    if (late_ && since_release_ > 0 && ++since_release_ > std::max<std::size_t>(1, state_->buffer / 4)) {
      since_release_ = 0;
      state_->wake_released();
    }
    return item;
  }

  // Releases the handle blocked longest. Without a consumer executor its waiter is woken at once;
  // with one, after a quarter of the buffer has been handed out since, or when the consumer finds
  // nothing left, or when its current step ends (a wake-up posted behind it), whichever is first.
  void release_one() {
    std::vector<std::shared_ptr<runtime::detail::Notify>> now;
    bool post = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->release_locked(1, late_ ? state_->released : now);
      if (late_ && !state_->released.empty()) {
        if (since_release_ == 0) since_release_ = 1;
        post = !std::exchange(state_->wake_posted, true);
      }
    }
    for (auto& n : now) n->notify();
    if (post) boost::asio::post(*late_, [state = state_] { state->wake_released(); });
  }

  void shutdown() {
    std::vector<T> dropped;
    std::vector<T> taken = std::move(batch_);
    batch_.clear();
    next_ = 0;
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->open = false;
      state_->release_all_locked();
      state_->waker.reset();
      state_->taken.store(0);
      dropped.swap(state_->pending);
    }
    state_.reset();
    // `taken` and `dropped` are destroyed here, outside the lock, oldest first.
    taken.clear();
  }

  std::shared_ptr<detail::State<T>> state_;
  std::shared_ptr<runtime::detail::Notify> own_;
  bool waker_is_own_ = true;
  // Taken from the pending queue and not yet handed out from `next_` on; touched by the consumer only.
  std::vector<T> batch_;
  std::size_t next_ = 0;
  // The consumer's executor, when it asked for late wake-ups (`wake_senders_late_on`).
  std::optional<boost::asio::any_io_executor> late_;
  // Items handed out since the first release not yet woken, plus one (0: none waiting).
  std::size_t since_release_ = 0;
};

// Creates a channel with `buffer` shared places (plus one per sender) and its first sender.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t buffer) {
  auto state = std::make_shared<detail::State<T>>(buffer);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace actask::batch
