// Exchanges are handed to their workers in groups: each runs on its own strand, in the order asked
// for on that strand; a worker is handed the exchanges asked for while it is busy once, however many
// of its strands they run on; and the first exchange for a worker leaves at once, without waiting
// for the rest to be asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "exchange_starts.hpp"
#include "runtime/wrapped_executor.hpp"

namespace {

namespace asio = boost::asio;
using p2p_transport::behaviour::ExchangeStarts;

// A worker: an io_context on a thread of its own, whose executor counts the work handed to it from
// other threads (each such hand-off wakes the worker when it waits).
struct Worker {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::atomic<int> from_outside{0};
  std::thread thread{[this] { io.run(); }};
  ~Worker() {
    guard.reset();
    thread.join();
  }
};

// Counts the work handed to the worker from other threads.
struct CountedFromOutside {
  template <class Inner, class F>
  void operator()(const Inner& inner, F&& f) const {
    if (!inner.running_in_this_thread()) ++worker->from_outside;
    inner.execute(std::forward<F>(f));
  }
  friend bool operator==(const CountedFromOutside&, const CountedFromOutside&) = default;
  Worker* worker;
};

asio::any_io_executor counted(Worker& w) {
  return runtime::WrappedExecutor(w.io.get_executor(), CountedFromOutside{&w});
}

// Holds a worker's thread in a task of its own until released.
class Hold {
 public:
  explicit Hold(Worker& w) {
    asio::post(w.io.get_executor(), [this, released = release_.get_future()] {
      running_.set_value();
      released.wait();
    });
    running_.get_future().wait();
  }
  ~Hold() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> running_, release_;
  bool released_ = false;
};

TEST(ExchangeStarts, EachExchangeRunsOnItsStrandInOrderAndABusyWorkerIsHandedItsExchangesOnce) {
  Worker home_worker, one, two;
  const asio::any_io_executor home = asio::make_strand(counted(home_worker));
  struct Where {
    const char* name;
    asio::strand<asio::any_io_executor> strand;
  };
  const std::vector<Where> strands = {{"a", asio::make_strand(counted(one))},
                                      {"b", asio::make_strand(counted(one))},
                                      {"c", asio::make_strand(counted(two))}};
  // Asked for in this order: strand a three times, b twice, c once, interleaved.
  const std::vector<std::size_t> asked = {0, 1, 0, 2, 1, 0};

  std::mutex m;
  std::vector<std::pair<std::size_t, int>> ran;  // (strand, order asked) in the order run
  // One byte per exchange: the workers write theirs at the same time, and the bits of a
  // std::vector<bool> share words.
  std::vector<char> on_its_strand(asked.size(), 0);
  std::promise<void> all_ran;
  std::atomic<std::size_t> left{asked.size()};
  auto exchange = [&](std::size_t where, int order) -> p2p::Task<void> {
    on_its_strand[static_cast<std::size_t>(order)] = strands[where].strand.running_in_this_thread();
    {
      std::lock_guard lock(m);
      ran.emplace_back(where, order);
    }
    if (--left == 0) all_ran.set_value();
    co_return;
  };

  // Both workers are busy while the exchanges are asked for, as when their connections are.
  Hold hold_one(one), hold_two(two);
  ExchangeStarts starts;
  std::promise<void> asked_all;
  asio::post(home, [&] {
    for (std::size_t i = 0; i < asked.size(); ++i)
      starts.start(asio::any_io_executor(strands[asked[i]].strand), exchange(asked[i], int(i)));
    asked_all.set_value();
  });
  asked_all.get_future().wait();
  hold_one.release();
  hold_two.release();
  ASSERT_EQ(all_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_TRUE(on_its_strand[i]) << "exchange " << i;
  for (std::size_t s = 0; s < strands.size(); ++s) {
    std::vector<int> order, want;
    for (auto [where, o] : ran)
      if (where == s) order.push_back(o);
    for (std::size_t i = 0; i < asked.size(); ++i)
      if (asked[i] == s) want.push_back(int(i));
    EXPECT_EQ(order, want) << "strand " << strands[s].name;
  }
  // Worker one holds two of the strands and is handed its five exchanges once; worker two holds one.
  EXPECT_EQ(one.from_outside.load(), 1);
  EXPECT_EQ(two.from_outside.load(), 1);
}

TEST(ExchangeStarts, TheFirstExchangeForAWorkerLeavesBeforeTheRestAreAskedForAndALaterOneStillRuns) {
  Worker home_worker, one;
  const asio::any_io_executor home = asio::make_strand(home_worker.io.get_executor());
  const asio::any_io_executor strand = asio::make_strand(one.io.get_executor());
  ExchangeStarts starts;
  std::promise<void> first_ran, second_ran;
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_after_first{false};
  std::promise<bool> left_at_once;
  // Named, so that they outlive the coroutines that use their captures.
  auto first = [&]() -> p2p::Task<void> {
    first_done = true;
    first_ran.set_value();
    co_return;
  };
  auto second = [&]() -> p2p::Task<void> {
    second_after_first = first_done.load();
    second_ran.set_value();
    co_return;
  };
  asio::post(home, [&] {
    starts.start(strand, first());
    // Still in the turn that asked for it: the exchange must not wait for this turn to end.
    left_at_once.set_value(first_ran.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    // Its worker has taken it: this one goes in a group of its own, after it.
    starts.start(strand, second());
  });
  EXPECT_TRUE(left_at_once.get_future().get()) << "the exchange waited for the end of the turn that asked for it";
  ASSERT_EQ(second_ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(second_after_first.load());
}

}  // namespace
