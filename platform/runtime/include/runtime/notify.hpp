// A wake-up flag that one coroutine can wait on.
//
// `Notify` is the building block of every channel of the runtime: producers call `notify()` from any
// thread; one consumer at a time waits with `async_wait`. A notification that arrives while nobody
// waits is remembered (one flag, not a count), so a consumer that checks its sources after
// registering and before waiting never misses a wake-up. Waiting only ever reports "something may
// have changed": it takes nothing from any channel, so a wait that is cancelled (per-operation
// cancellation, or the task being cancelled) loses no item. Spurious wake-ups are allowed.
//
// Completion is always posted to the waiter's associated executor, never run inside `notify()`.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace runtime::detail {

class Notify : public std::enable_shared_from_this<Notify> {
 public:
  struct Handler {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::any_io_executor executor;
  };

  static std::shared_ptr<Notify> make() { return std::make_shared<Notify>(); }

  // Wakes the current waiter, or remembers the wake-up for the next wait. Thread-safe.
  void notify() {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mutex_);
      if (!waiter_) {
        notified_ = true;
        return;
      }
      h.emplace(take());
      ++seq_;
    }
    complete(std::move(*h), {});
  }

  // Completes with success when notified (at once if a notification is pending), or with
  // `operation_aborted` when the operation is cancelled. One waiter at a time.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) { self->initiate(std::move(handler)); }, token);
  }

 private:
  struct CancelHandler {
    std::weak_ptr<Notify> owner;
    std::uint64_t seq;
    void operator()(boost::asio::cancellation_type type) const {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto self = owner.lock()) self->cancel(seq);
    }
  };

  template <class H>
  void initiate(H handler) {
    // The type-erased handler forwards cancellation through a slot of its own; install on that one.
    Handler h = wrap(std::move(handler));
    auto slot = boost::asio::get_associated_cancellation_slot(h.handler);
    std::unique_lock lock(mutex_);
    if (notified_) {
      notified_ = false;
      lock.unlock();
      complete(std::move(h), {});
      return;
    }
    const std::uint64_t seq = ++seq_;
    if (slot.is_connected()) slot.template emplace<CancelHandler>(CancelHandler{weak_from_this(), seq});
    waiter_.emplace(std::move(h));
  }

  void cancel(std::uint64_t seq) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(mutex_);
      if (seq != seq_ || !waiter_) return;
      h.emplace(take());
      ++seq_;
    }
    complete(std::move(*h), boost::asio::error::operation_aborted);
  }

  // The handler types of this Asio version must never be move-assigned; they are only moved into
  // new objects.
  Handler take() {
    Handler h(std::move(*waiter_));
    waiter_.reset();
    return h;
  }

  template <class H>
  static Handler wrap(H handler) {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    return Handler{boost::asio::any_completion_handler<void(boost::system::error_code)>(std::move(handler)),
                   std::move(ex)};
  }

  static void complete(Handler h, boost::system::error_code ec) {
    auto ex = std::move(h.executor);
    // Run on the waiter's own executor (its strand), never inline in the notifier.
    boost::asio::post(ex, [handler = std::move(h.handler), ec]() mutable { std::move(handler)(ec); });
  }

  std::mutex mutex_;
  bool notified_ = false;
  std::uint64_t seq_ = 0;
  std::optional<Handler> waiter_;
};

}  // namespace runtime::detail
