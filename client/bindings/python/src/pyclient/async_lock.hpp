// A first-come, first-served asynchronous lock for coroutines on any executor. Waiting for it
// blocks no thread, and a wait that is cancelled (terminal or partial cancellation of the waiting
// coroutine) leaves without the lock and without disturbing the queue.
#pragma once

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace py_corvane_client::pyclient {

class AsyncLock {
 public:
  // Releases the lock when destroyed.
  class Held {
   public:
    explicit Held(AsyncLock* lock) noexcept : lock_(lock) {}
    Held(Held&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_) lock_->release();
    }

   private:
    AsyncLock* lock_;
  };

  explicit AsyncLock(boost::asio::any_io_executor ex) : slot_(std::move(ex), 1) {}

  // Waits for the lock; false when the wait was cancelled (the lock is not held then).
  boost::asio::awaitable<bool> acquire() {
    auto [ec] =
        co_await slot_.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return !ec;
  }

 private:
  void release() {
    slot_.try_receive([](boost::system::error_code) {});
  }
  // Holds one token while the lock is taken; waiting senders queue in arrival order.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace py_corvane_client::pyclient
