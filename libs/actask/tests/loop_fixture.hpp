// Scripted tasks for the run-loop, supervision and connector tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actask/rt.hpp"
#include "actask/testing/fake_clock.hpp"
#include "probe.hpp"
#include "runtime/context.hpp"

namespace actask_test {

namespace lmsgs {
struct Note {
  int value;
};
struct Fail {};
struct StopSelf {};
struct Slow {  // a route that takes a while
  int value;
};
struct Now {  // handled without waiting (`handle_now`); may fail, or ask the task to stop
  int value;
  bool fail = false;
  bool stop = false;
};
}  // namespace lmsgs

// What a scripted task saw, shared by all its copies.
struct Record {
  std::mutex mutex;
  std::vector<int> notes;
  std::vector<int> order;  // notes and ticks (-1) in the order they happened
  int ticks = 0;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
  std::atomic<int> copies{0};            // task copies the error-channel loop made
  std::vector<runtime::Span> now_spans;  // the current span of each `Now` handled
  std::vector<const void*> now_tasks;    // the runtime task each `Now` was handled in
  bool fail_tick = false;
  std::vector<int> snapshot() {
    std::lock_guard lock(mutex);
    return notes;
  }
  void note(int v) {
    std::lock_guard lock(mutex);
    notes.push_back(v);
    order.push_back(v);
  }
  std::vector<int> order_snapshot() {
    std::lock_guard lock(mutex);
    return order;
  }
};

// One scripted task per runner kind.
template <class Kind>
struct Scripted {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  using runner = Kind;
  static constexpr std::size_t max_handlings_in_flight = 8;

  std::shared_ptr<Record> record;
  std::optional<actask::TaskSender<Scripted>> self;
  std::shared_ptr<actask::testing::FakeClock> fake = actask::testing::FakeClock::make();
  std::chrono::milliseconds slow_for{0};
  // The handle that `handle_now` may stop the task through.
  std::shared_ptr<std::optional<actask::TaskSender<Scripted>>> stopper{};

  boost::asio::awaitable<Result> handle(lmsgs::Note n) {
    record->note(n.value);
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(lmsgs::Fail) { co_return std::unexpected(Error("boom")); }
  Result handle_now(lmsgs::Now n) const {
    if (n.fail) return std::unexpected(Error("now failed"));
    if (n.stop) {
      if (stopper && *stopper) (void)(*stopper)->stop();
      return {};
    }
    std::lock_guard lock(record->mutex);
    record->notes.push_back(n.value);
    record->order.push_back(n.value);
    record->now_spans.push_back(runtime::Span::current());
    record->now_tasks.push_back(runtime::TaskContext::current());
    return {};
  }
  Scripted clone() const {
    ++record->copies;
    return *this;
  }
  boost::asio::awaitable<Result> handle(lmsgs::StopSelf) {
    if (self) (void)self->stop();
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(lmsgs::Slow s) {
    const int now = ++record->in_flight;
    int seen = record->max_in_flight.load();
    while (now > seen && !record->max_in_flight.compare_exchange_weak(seen, now)) {
    }
    co_await runtime::sleep(slow_for);
    record->note(s.value);
    --record->in_flight;
    co_return Result{};
  }

  // For the periodic kind.
  actask::Clock::duration interval() const { return std::chrono::seconds(5); }
  std::shared_ptr<actask::Clock> clock() const { return fake; }
  boost::asio::awaitable<Result> run_interval() {
    std::lock_guard lock(record->mutex);
    ++record->ticks;
    record->order.push_back(-1);
    if (record->fail_tick) co_return std::unexpected(Error("tick failed"));
    co_return Result{};
  }
};

}  // namespace actask_test
