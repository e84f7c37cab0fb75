// A point in time after which waiting stops: the one deadline type of the process.
//
// The timer starts when the deadline is built. A deadline serves two uses:
//   * as a source of `runtime::select` (runtime/select.hpp): it reports ready (`std::monostate`)
//     once its time has passed, and stays ready;
//   * with an expiry action: `on_expiry` runs once, on `ex`, when the time passes — typically it
//     closes the stream or wakes the signal that an operation waits on, which then checks
//     `expired()`. Destroying the deadline first dismisses the action (its captures are released
//     a little later, when the cancelled timer completion runs on `ex`).
// Either way `expired()` tells whether the time has passed.
//
// Threads: `expired()` may be called from any thread. Build, poll and destroy a deadline on one
// executor (a strand, or a one-thread context); the expiry action runs on `ex`, so when `ex` is that
// executor, a deadline destroyed there can never see its action run afterwards. The timer's
// completion only touches shared state, so the deadline may be destroyed at any time.
//
// GCC 12 in coroutines: never build the action in the same full expression as a `co_await`, as in
//   runtime::Deadline d(co_await this_coro::executor, limit, [state] { ... });
// GCC 12 destroys that closure temporary twice (whatever the constructor), so `state` is released
// once too often: a use-after-free or double free far from here. Name the executor first:
//   auto ex = co_await this_coro::executor;
//   runtime::Deadline d(ex, limit, [state] { ... });
// The same holds for any temporary with a destructor (std::function, strings, initializer lists,
// aggregates) beside a `co_await`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/notify.hpp"

namespace runtime {

class Deadline {
 public:
  using output_type = std::monostate;
  using Clock = std::chrono::steady_clock;

  Deadline(boost::asio::any_io_executor ex, Clock::duration after) : Deadline(std::move(ex), after, nullptr) {}
  Deadline(boost::asio::any_io_executor ex, Clock::duration after, std::function<void()> on_expiry)
      : timer_(std::move(ex), after), shared_(std::make_shared<Shared>()) {
    start(std::move(on_expiry));
  }
  Deadline(boost::asio::any_io_executor ex, Clock::time_point at, std::function<void()> on_expiry = nullptr)
      : timer_(std::move(ex), at), shared_(std::make_shared<Shared>()) {
    start(std::move(on_expiry));
  }
  ~Deadline() {
    shared_->dismissed.store(true, std::memory_order_release);
    timer_.cancel();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool expired() const { return shared_->fired.load(std::memory_order_acquire); }

  // Select source.
  std::optional<std::monostate> poll() {
    if (expired()) return std::monostate{};
    return std::nullopt;
  }
  void set_waker(std::shared_ptr<detail::Notify> n) {
    std::lock_guard lock(shared_->mutex);
    shared_->waker = std::move(n);
  }
  void reset_waker() { set_waker(nullptr); }

 private:
  struct Shared {
    std::atomic<bool> fired{false};
    std::atomic<bool> dismissed{false};
    std::mutex mutex;
    std::shared_ptr<detail::Notify> waker;
  };

  void start(std::function<void()> on_expiry) {
    timer_.async_wait([s = shared_, f = std::move(on_expiry)](boost::system::error_code ec) {
      if (ec || s->dismissed.load(std::memory_order_acquire)) return;
      s->fired.store(true, std::memory_order_release);
      std::shared_ptr<detail::Notify> w;
      {
        std::lock_guard lock(s->mutex);
        w = s->waker;
      }
      if (w) w->notify();
      if (f) f();
    });
  }

  boost::asio::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace runtime
