// The watchdog: a task beside an action that stops it when it stalls or overruns.
//
// The action builds `WatchdogTimeouts` with one limit (idle: the longest time without progress;
// completion: the longest time in all), makes the watchdog with `Watchdog<A>::from_timeouts` in its
// start hook and spawns it (`Watchdog<A>::spawn`, mailbox of 10). It then reports progress with
// `notify_progress(handle)` (a message to the watchdog's task) or marks the watchdog's
// `ProgressStamp` (`progress()`, taken before the spawn: a shared time, no message and no wake-up of
// the watchdog's task), and handles `ActorTimedOut`, which the watchdog sends it when a limit has
// passed (again at every later check while the limit stays passed). The watchdog checks one tick
// period after its loop began and then one period after each check; the period is a tenth of the
// limit, never less than 5 s. The action holds the watchdog's only handle: when the action ends, the
// watchdog's channels close and it ends too.
//
// Durations and the clock are injectable (`from_timeouts(..., clock)`): production code passes
// nothing and gets the steady clock; tests pass a clock they move by hand.
//
// Threads: `notify_progress`, the stamp and the handles may be used from any thread; the watchdog's
// record is touched only by its own task.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "actask/clock.hpp"
#include "actask/error.hpp"
#include "actask/rt.hpp"
#include "actask/task_runner.hpp"

namespace actask::watchdog {

using Duration = std::chrono::nanoseconds;

// Sent by an action to its watchdog after progress.
struct ActorProgressed {
  static constexpr std::string_view full_type_name = "actask::watchdog::ActorProgressed";
};
// Sent by a watchdog to its action when a limit has passed.
struct ActorTimedOut {
  static constexpr std::string_view full_type_name = "actask::watchdog::ActorTimedOut";
};

struct WatchdogTimeouts {
  std::optional<Duration> idle;
  std::optional<Duration> completion;

  WatchdogTimeouts with_idle(Duration d) const {
    auto r = *this;
    r.idle = d;
    return r;
  }
  WatchdogTimeouts with_completion(Duration d) const {
    auto r = *this;
    r.completion = d;
    return r;
  }
};

// The shortest check period.
inline constexpr Duration kMinTickPeriod = std::chrono::seconds(5);

// A tenth of the reference limit (idle if set, else completion), at least 5 s.
inline Duration tick_period_for(Duration reference) { return std::max(reference / 10, kMinTickPeriod); }

// The text form of a duration in the watchdog's messages: "30s", "30.5s", "31.004211873s",
// "1.5ms", "2µs", "0ns".
std::string duration_text(Duration d);

// The time of an action's latest progress, shared by the action and its watchdog: the action marks
// it from any thread, the watchdog reads it at each check. Marks only move it forward.
class ProgressStamp {
 public:
  void mark(Clock::time_point at) {
    const Clock::duration::rep value = at.time_since_epoch().count();
    Clock::duration::rep seen = latest_.load(std::memory_order_relaxed);
    while (seen < value && !latest_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
  // Nothing until the first mark.
  std::optional<Clock::time_point> latest() const {
    const Clock::duration::rep value = latest_.load(std::memory_order_relaxed);
    if (value == kNone) return std::nullopt;
    return Clock::time_point(Clock::duration(value));
  }

 private:
  static constexpr Clock::duration::rep kNone = std::numeric_limits<Clock::duration::rep>::min();
  std::atomic<Clock::duration::rep> latest_{kNone};
};

namespace detail {
void log_idle(Duration elapsed);
void log_overrun(Duration timeout);
}  // namespace detail

template <class A>
class Watchdog {
 public:
  using Error = GeneralError;
  using Result = std::expected<void, Error>;
  using runner = task_runner::WithInterval;
  using ActorSender = task_sender::MailboxSender<A>;

  // Fails with "idle timeout must be smaller than completion one" or "no timeout provided".
  static std::expected<Watchdog, GeneralError> create(ActorSender actor, std::optional<Duration> idle,
                                                      std::optional<Duration> completion,
                                                      std::shared_ptr<Clock> clock = system_clock()) {
    if (idle && completion && *idle >= *completion)
      return std::unexpected(GeneralError("idle timeout must be smaller than completion one"));
    const auto reference = idle ? idle : completion;
    if (!reference) return std::unexpected(GeneralError("no timeout provided"));
    const auto now = clock->now();
    return Watchdog(std::move(actor), idle, completion, tick_period_for(*reference), now, std::move(clock));
  }
  static std::expected<Watchdog, GeneralError> from_timeouts(WatchdogTimeouts t, ActorSender actor,
                                                             std::shared_ptr<Clock> clock = system_clock()) {
    return create(std::move(actor), t.idle, t.completion, std::move(clock));
  }

  // Spawns the watchdog as a task of its own on `runtime`, mailbox of 10.
  static TaskSender<Watchdog> spawn(::runtime::Runtime& runtime, Watchdog w) {
    return rt::spawn<Watchdog>(runtime, 10, [&w](TaskSender<Watchdog>&) { return std::move(w); });
  }

  // Task hooks.
  boost::asio::awaitable<Result> start() {
    last_progress_ = clock_->now();
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(ActorProgressed) {
    last_progress_ = std::max(last_progress_, clock_->now());
    co_return Result{};
  }
  Clock::duration interval() const { return std::chrono::duration_cast<Clock::duration>(tick_period_); }
  // The stamp the action marks its progress on (counted like an `ActorProgressed`).
  std::shared_ptr<ProgressStamp> progress() const { return progress_; }
  std::shared_ptr<Clock> clock() const { return clock_; }

  // The periodic check: at most one time-out per tick, the idle limit first.
  boost::asio::awaitable<Result> run_interval() {
    if (auto marked = progress_->latest()) last_progress_ = std::max(last_progress_, *marked);
    const auto idle_for = elapsed_since(last_progress_);
    if (idle_ && idle_for >= *idle_) {
      detail::log_idle(idle_for);
      co_return co_await time_out();
    }
    if (completion_ && elapsed_since(started_at_) >= *completion_) {
      detail::log_overrun(*completion_);
      co_return co_await time_out();
    }
    co_return Result{};
  }

  // Tells the action, then runs the (default) stop hook; a refused send is ignored.
  boost::asio::awaitable<Result> time_out() {
    (void)actor_.send(ActorTimedOut{});
    co_return co_await task::call_stop(*this);
  }

  std::optional<Duration> idle_timeout() const { return idle_; }
  std::optional<Duration> completion_timeout() const { return completion_; }
  Duration tick_period() const { return tick_period_; }

 private:
  Watchdog(ActorSender actor, std::optional<Duration> idle, std::optional<Duration> completion, Duration tick,
           Clock::time_point now, std::shared_ptr<Clock> clock)
      : idle_(idle),
        completion_(completion),
        actor_(std::move(actor)),
        tick_period_(tick),
        started_at_(now),
        last_progress_(now),
        clock_(std::move(clock)) {}

  Duration elapsed_since(Clock::time_point t) const {
    const auto now = clock_->now();
    return now > t ? std::chrono::duration_cast<Duration>(now - t) : Duration::zero();
  }

  std::optional<Duration> idle_;
  std::optional<Duration> completion_;
  ActorSender actor_;
  Duration tick_period_;
  Clock::time_point started_at_;
  Clock::time_point last_progress_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ProgressStamp> progress_ = std::make_shared<ProgressStamp>();
};

// Reports progress to the action's watchdog, if it has one; a refused notice is ignored.
template <class A>
void notify_progress(std::optional<TaskSender<Watchdog<A>>>& watchdog) {
  if (watchdog) (void)watchdog->send(ActorProgressed{});
}

}  // namespace actask::watchdog
