// The channel under a task's mailbox: bounded, many producers, one consumer, one guaranteed slot per
// sending handle, drained a whole batch at a time.
//
// The sending rules are those of `runtime::mpsc` (runtime/mpsc.hpp), with its sender and error types
// (runtime/slot_channel.hpp):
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
// such a poll (runtime/select.hpp registers its waker first), so no item can arrive unnoticed. A
// consumer that named its worker (`set_home`, the run loops do) may be woken late: a sender of
// another worker inside a collecting scope (actask/deferred_wakes.hpp) leaves that wake-up with the
// scope's holder, which gives it together with the others for the same worker.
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
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "actask/deferred_wakes.hpp"
#include "runtime/notify.hpp"
#include "runtime/slot_channel.hpp"

namespace actask::batch {

using runtime::slot::SendErrorKind;
using runtime::slot::TryRecvError;
using runtime::slot::TrySendError;

namespace detail {

template <class T>
struct State : runtime::slot::ChannelState {
  using value_type = T;
  using ChannelState::ChannelState;
  std::vector<T> pending;
  // The size of the consumer's batch when it was last refilled (under the lock): never less than
  // `taken`, which only goes down between refills. A sender that finds room even when counting this
  // bound need not read `taken`, so a steady sender and the consumer do not share a written line.
  std::size_t taken_bound = 0;
  // The consumer's last poll found nothing: the next appended item wakes it.
  bool consumer_idle = false;
  // Waiters of handles that hand-outs released and that are not woken yet (Receiver::take_from_batch).
  std::vector<std::shared_ptr<runtime::detail::Notify>> released;
  bool wake_posted = false;
  // Items moved into the consumer's batch and not yet handed out. Written by the consumer (under the
  // lock when it refills, without it when it hands an item out), read by senders under the lock.
  // Kept on a line of its own, apart from what the senders write for every item.
  alignas(64) std::atomic<std::size_t> taken{0};
  // `parked.size()`, readable without the lock (written under it).
  std::atomic<std::size_t> parked_count{0};
  // The context of the consumer's worker (`Receiver::set_home`), null while unknown.
  std::atomic<boost::asio::io_context*> home{nullptr};

  // Wakes the consumer at once, or leaves the wake-up with the sending thread's collector.
  void wake_consumer(std::shared_ptr<runtime::detail::Notify> waker) {
    wakes::DeferredWakes::wake(home.load(std::memory_order_acquire), std::move(waker));
  }

  bool push_locked(T&& value, const std::shared_ptr<runtime::slot::SenderSlot>& slot) {
    pending.push_back(std::move(value));
    if (slot && pending.size() + taken_bound > buffer && pending.size() + taken.load() > buffer) {
      slot->parked = true;
      parked.push_back(slot);
      parked_count.store(parked.size());
      // An item handed out between the count and the publication of this block did not see it
      // and released nobody: count again, and when that item made room, the handle stays free.
      if (pending.size() + taken.load() <= buffer) {
        slot->parked = false;
        parked.pop_back();
        parked_count.store(parked.size());
      }
    }
    return std::exchange(consumer_idle, false);
  }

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
  void close_locked() {
    ChannelState::close_locked();
    parked_count.store(0);
    for (auto& n : released) n->notify();
    released.clear();
  }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender : public runtime::slot::Sender<detail::State<T>> {
 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Sender(std::shared_ptr<detail::State<T>> state)
      : runtime::slot::Sender<detail::State<T>>(std::move(state)) {}
};

template <class T>
class Receiver : public runtime::slot::ReceiverCore<Receiver<T>, detail::State<T>> {
  using Core = runtime::slot::ReceiverCore<Receiver<T>, detail::State<T>>;

 public:
  Receiver(Receiver&& other) noexcept
      : Core(std::move(other)),
        batch_(std::move(other.batch_)),
        next_(std::exchange(other.next_, 0)),
        late_(std::move(other.late_)),
        since_release_(std::exchange(other.since_release_, 0)) {
    other.batch_.clear();
  }
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      shutdown();
      Core::operator=(std::move(other));
      batch_ = std::move(other.batch_);
      other.batch_.clear();
      next_ = std::exchange(other.next_, 0);
      late_ = std::move(other.late_);
      since_release_ = std::exchange(other.since_release_, 0);
    }
    return *this;
  }
  ~Receiver() { shutdown(); }

  // Takes the next item without waiting.
  std::expected<T, TryRecvError> try_receive() {
    if (next_ < batch_.size()) return take_from_batch();
    auto& state = this->state_;
    if (!state) return std::unexpected(TryRecvError::Disconnected);
    {
      std::lock_guard lock(state->mutex);
      if (state->pending.empty()) {
        // About to wait (or done): no released handle waits any longer.
        for (auto& n : state->released) n->notify();
        state->released.clear();
        if (state->senders == 0 || !state->open) return std::unexpected(TryRecvError::Disconnected);
        state->consumer_idle = true;
        return std::unexpected(TryRecvError::Empty);
      }
      // `batch_` is empty here and keeps its capacity for the producers' next round.
      batch_.swap(state->pending);
      state->taken.store(batch_.size());
      state->taken_bound = batch_.size();
      state->consumer_idle = false;
    }
    return take_from_batch();
  }

  // Items of the consumer's batch not yet handed out: the next poll hands one out without waiting.
  // Called by the consumer.
  std::size_t in_batch() const { return batch_.size() - next_; }

  // Items not yet handed out: the rest of the batch and the pending ones.
  std::size_t queued() const {
    const std::size_t taken = batch_.size() - next_;
    if (!this->state_) return taken;
    std::lock_guard lock(this->state_->mutex);
    return taken + this->state_->pending.size();
  }

  // Lets the consumer wake the waiting senders it releases later, in one go (see the header
  // comment); never later than the end of its current step on `consumer` (its strand), so a handler
  // that suspends until a waiting sender got through cannot stall. Called by the consumer.
  void wake_senders_late_on(boost::asio::any_io_executor consumer) { late_.emplace(std::move(consumer)); }

  // Names the worker whose context runs the consumer (null: unknown), so that its wake-ups may be
  // held for that worker (see the header comment). Called by the consumer.
  void set_home(boost::asio::io_context* home) {
    if (this->state_) this->state_->home.store(home, std::memory_order_release);
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : Core(std::move(state)) {}

  T take_from_batch() {
    auto& state = this->state_;
    T item = std::move(batch_[next_++]);
    if (next_ == batch_.size()) {
      batch_.clear();  // moved-from shells only
      next_ = 0;
    } else if constexpr (requires { batch_[next_].get(); }) {
      // The next item was written by a sender on another core: start fetching it while this one
      // is handled.
      __builtin_prefetch(batch_[next_].get());
    }
    // Sequentially consistent, like the senders' publication of a block: of an item handed out
    // and a handle blocking at the same time, at least one sees the other.
    state->taken.fetch_sub(1);
    if (state->parked_count.load() > 0) release_one();
    if (late_ && since_release_ > 0 && ++since_release_ > std::max<std::size_t>(1, state->buffer / 4)) {
      since_release_ = 0;
      state->wake_released();
    }
    return item;
  }

  // Releases the handle blocked longest. Without a consumer executor its waiter is woken at once;
  // with one, after a quarter of the buffer has been handed out since, or when the consumer finds
  // nothing left, or when its current step ends (a wake-up posted behind it), whichever is first.
  void release_one() {
    auto& state = this->state_;
    std::vector<std::shared_ptr<runtime::detail::Notify>> now;
    bool post = false;
    {
      std::lock_guard lock(state->mutex);
      state->release_locked(1, late_ ? state->released : now);
      if (late_ && !state->released.empty()) {
        if (since_release_ == 0) since_release_ = 1;
        post = !std::exchange(state->wake_posted, true);
      }
    }
    for (auto& n : now) n->notify();
    if (post) boost::asio::post(*late_, [state = state] { state->wake_released(); });
  }

  void shutdown() {
    auto& state = this->state_;
    std::vector<T> dropped;
    std::vector<T> taken = std::move(batch_);
    batch_.clear();
    next_ = 0;
    if (state) {
      std::lock_guard lock(state->mutex);
      state->close_locked();
      state->waker.reset();
      state->taken.store(0);
      state->taken_bound = 0;
      dropped.swap(state->pending);
    }
    state.reset();
    // `taken` and `dropped` are destroyed here, outside the lock, oldest first.
    taken.clear();
  }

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
