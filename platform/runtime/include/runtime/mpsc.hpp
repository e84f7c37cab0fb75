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
#include <type_traits>
#include <utility>

#include "runtime/slot_channel.hpp"

namespace runtime::mpsc {

using runtime::slot::SendErrorKind;
using runtime::slot::TryRecvError;
using runtime::slot::TrySendError;

namespace detail {

// The queue of a channel whose items carry nothing (a stop request, say): a count, no storage.
template <class T>
struct CountedItems {
  std::size_t count = 0;
  T item{};
  bool empty() const { return count == 0; }
  std::size_t size() const { return count; }
  void push_back(T&&) { ++count; }
  T& front() { return item; }
  void pop_front() { --count; }
};

template <class T>
using Items =
    std::conditional_t<std::is_empty_v<T> && std::is_trivially_copyable_v<T> && std::is_default_constructible_v<T>,
                       CountedItems<T>, std::deque<T>>;

template <class T>
struct State : runtime::slot::ChannelState {
  using value_type = T;
  using ChannelState::ChannelState;
  Items<T> queue;

  bool push_locked(T&& value, const std::shared_ptr<runtime::slot::SenderSlot>& slot) {
    const bool was_empty = queue.empty();
    queue.push_back(std::move(value));
    if (slot && queue.size() > buffer) {
      slot->parked = true;
      parked.push_back(slot);
    }
    // The consumer only ever waits after seeing an empty queue, so only the item that ends the
    // emptiness needs to wake it.
    return was_empty;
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
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      shutdown();
      Core::operator=(std::move(other));
    }
    return *this;
  }
  ~Receiver() { shutdown(); }

  // Takes the next item without waiting.
  std::expected<T, TryRecvError> try_receive() {
    auto& state = this->state_;
    if (!state) return std::unexpected(TryRecvError::Disconnected);
    // Nothing has happened since the last poll that found nothing: no need for the lock.
    if (state->quiet.load(std::memory_order_acquire)) return std::unexpected(TryRecvError::Empty);
    std::lock_guard lock(state->mutex);
    if (!state->queue.empty()) {
      T item = std::move(state->queue.front());
      state->queue.pop_front();
      while (!state->parked.empty()) {
        auto slot = std::move(state->parked.front());
        state->parked.pop_front();
        if (slot->alive) {
          slot->release_locked();
          break;
        }
      }
      return item;
    }
    if (state->senders == 0 || !state->open) return std::unexpected(TryRecvError::Disconnected);
    state->quiet.store(true, std::memory_order_relaxed);
    return std::unexpected(TryRecvError::Empty);
  }

  std::size_t queued() const {
    if (!this->state_) return 0;
    std::lock_guard lock(this->state_->mutex);
    return this->state_->queue.size();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t buffer);

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : Core(std::move(state)) {}

  void shutdown() {
    auto& state = this->state_;
    if (!state) return;
    std::optional<detail::Items<T>> dropped;  // made only when there is something to drop
    {
      std::lock_guard lock(state->mutex);
      state->close_locked();
      state->waker.reset();
      if (!state->queue.empty()) {
        dropped.emplace();
        std::swap(*dropped, state->queue);
      }
    }
    state.reset();
    // `dropped` is destroyed here, outside the lock.
  }
};

// Creates a channel with `buffer` shared places (plus one per sender) and its first sender.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t buffer) {
  auto state = std::make_shared<detail::State<T>>(buffer);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace runtime::mpsc
