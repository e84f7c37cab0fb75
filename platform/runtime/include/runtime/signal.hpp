// A wake-up point for coroutines: "something you wait for may have changed, look again".
//
// `notify()` may be called from any thread; it wakes every coroutine waiting at that moment, and
// when nobody waits it is remembered once, so the next `wait()` returns at once. A waiter therefore
// loops: `while (!condition) co_await signal.wait();` — checking the condition and starting to wait
// can be apart (even on different threads from the notifier) without a lost wake-up, and a spurious
// return only costs one more check.
//
// `wait()` completes on the waiting coroutine's own executor. It never throws: it also returns when
// the waiting task is cancelled (the task's next suspension then reports the cancellation) and when
// the signal is destroyed, which completes every current waiter. Destroy a signal only where no
// waiter can run against it afterwards (typically: its owner is kept alive by the waiters).
//
// One waiter or many: the signal does not count them. It replaces timers used as condition
// variables and the channels' internal wake-up flag with one type.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/notify.hpp"

namespace runtime {

class Signal {
 public:
  Signal() : state_(std::make_shared<detail::Notify>()) {}
  // `fallback` runs the completions of waiters that have no executor of their own (callback
  // handlers); coroutine waiters always resume on their own executor.
  explicit Signal(boost::asio::any_io_executor fallback)
      : state_(std::make_shared<detail::Notify>(std::move(fallback))) {}
  ~Signal() { state_->close(); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Thread-safe.
  void notify() { state_->notify(); }

  boost::asio::awaitable<void> wait() {
    auto state = state_;  // the wait keeps the state alive, not the signal
    boost::system::error_code ec;
    co_await state->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }

  // For callback-style waiters: `handler(error_code)`; `operation_aborted` on cancellation or close.
  template <class Token>
  auto async_wait(Token&& token) {
    return state_->async_wait(std::forward<Token>(token));
  }

 private:
  std::shared_ptr<detail::Notify> state_;
};

}  // namespace runtime
