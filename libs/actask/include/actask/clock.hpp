// The clock that time-driven tasks read: the periodic run loop's tick and the watchdog's limits.
//
// Production code uses `system_clock()` (the monotonic steady clock and Asio timers). Tests inject a
// clock they move by hand (actask/testing/fake_clock.hpp), so that a 30-second limit is checked in
// microseconds. A clock is shared (`std::shared_ptr`) by whoever reads it; every operation is
// thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/notify.hpp"

namespace actask {

// A one-shot timer as a source of `runtime::select`: ready (`std::monostate`) once its time has
// come, and from then on. Destroying it cancels it.
class TimerSource {
 public:
  using output_type = std::monostate;
  virtual ~TimerSource() = default;
  virtual std::optional<std::monostate> poll() = 0;
  virtual void set_waker(std::shared_ptr<runtime::detail::Notify> n) = 0;
  void reset_waker() { set_waker(nullptr); }
};

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // A timer that becomes ready at `at`; `ex` runs its completion (the caller's executor).
  virtual std::unique_ptr<TimerSource> timer_at(boost::asio::any_io_executor ex, time_point at) = 0;
};

// The steady clock with Asio timers; one object for the process.
std::shared_ptr<Clock> system_clock();

// A `TimerSource` held by value, so that it can be passed to `runtime::select`.
class Timer {
 public:
  using output_type = std::monostate;
  explicit Timer(std::unique_ptr<TimerSource> t) : t_(std::move(t)) {}
  std::optional<std::monostate> poll() { return t_->poll(); }
  void set_waker(std::shared_ptr<runtime::detail::Notify> n) { t_->set_waker(std::move(n)); }
  void reset_waker() { t_->reset_waker(); }

 private:
  std::unique_ptr<TimerSource> t_;
};

}  // namespace actask
