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
}  // namespace lmsgs

// What a scripted task saw, shared by all its copies.
struct Record {
  std::mutex mutex;
  std::vector<int> notes;
  std::vector<int> order;  // notes and ticks (-1) in the order they happened
  int ticks = 0;
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};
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

  boost::asio::awaitable<Result> handle(lmsgs::Note n) {
    record->note(n.value);
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(lmsgs::Fail) { co_return std::unexpected(Error("boom")); }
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
