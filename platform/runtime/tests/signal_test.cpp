// The one wake-up type and the one deadline type of the process.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/deadline.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"
#include "runtime/signal.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// A task runs each step on its own strand, and a step that starts a wait has registered it before
// it ends. So once a waiter has told its executor (in the step that then waits) and a no-op posted
// to that executor has run, the waiter is waiting: no sleep has to guess how long that takes.
awaitable<void> after_current_step(boost::asio::any_io_executor ex) {
  co_await boost::asio::post(ex, boost::asio::use_awaitable);
}

awaitable<boost::asio::any_io_executor> own_executor() { co_return co_await boost::asio::this_coro::executor; }

// Every waiter present at a notify wakes, whichever thread they wait on and notify from.
TEST(Signal, NotifyWakesEveryCurrentWaiter) {
  runtime::test::RuntimeFixture f;
  auto signal = std::make_shared<runtime::Signal>();
  std::atomic<int> woken{0};
  std::vector<runtime::JoinHandle<void>> waiters;
  std::vector<runtime::oneshot::Receiver<boost::asio::any_io_executor>> waiting;
  for (int i = 0; i < 5; ++i) {
    auto [tx, rx] = runtime::oneshot::channel<boost::asio::any_io_executor>();
    waiting.push_back(std::move(rx));
    waiters.push_back(runtime::spawn_on(
        f.rt,
        [](std::shared_ptr<runtime::Signal> s, runtime::oneshot::Sender<boost::asio::any_io_executor> waiting,
           std::atomic<int>& woken) -> awaitable<void> {
          (void)waiting.send(co_await own_executor());
          co_await s->wait();
          ++woken;
        }(signal, std::move(tx), woken)));
  }
  for (auto& w : waiting) f.run(after_current_step(*f.run(w.recv())));
  signal->notify();
  for (auto& w : waiters) ASSERT_TRUE(f.run(std::move(w).join()));
  EXPECT_EQ(woken.load(), 5);
}

// A notify with nobody waiting is kept for the next wait, so check-then-wait on another thread
// than the notifier never sleeps through the change.
TEST(Signal, NotifyBeforeTheWaitIsNotLost) {
  runtime::test::RuntimeFixture f;
  constexpr int kRounds = 2000;
  auto flag = std::make_shared<std::atomic<int>>(0);
  auto signal = std::make_shared<runtime::Signal>();
  std::thread producer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      flag->store(i);
      signal->notify();
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  auto seen = f.run([](std::shared_ptr<runtime::Signal> s, std::shared_ptr<std::atomic<int>> flag) -> awaitable<int> {
    while (flag->load() < kRounds) co_await s->wait();
    co_return flag->load();
  }(signal, flag));
  producer.join();
  EXPECT_EQ(seen, kRounds);
}

// A notify from a step of the waiter's own strand (a task that wakes its own wait, as a channel's
// sender and receiver in one task do) resumes the waiter after that step, never inside `notify()`.
TEST(Signal, AWaiterOnTheNotifiersOwnStrandResumesAfterTheNotify) {
  runtime::test::RuntimeFixture f;
  auto signal = std::make_shared<runtime::Signal>();
  auto notifying = std::make_shared<std::atomic<bool>>(false);
  auto [waiting_tx, waiting_rx] = runtime::oneshot::channel<boost::asio::any_io_executor>();
  auto h = runtime::spawn_on(f.rt,
                             [](std::shared_ptr<runtime::Signal> s, std::shared_ptr<std::atomic<bool>> notifying,
                                runtime::oneshot::Sender<boost::asio::any_io_executor> waiting) -> awaitable<bool> {
                               (void)waiting.send(co_await own_executor());
                               co_await s->wait();
                               co_return notifying->load();  // true: resumed inside the notify
                             }(signal, notifying, std::move(waiting_tx)));
  auto waiter = f.run(waiting_rx.recv());
  ASSERT_TRUE(waiter);
  f.run(after_current_step(*waiter));
  // The notify runs in a step of the waiter's strand.
  boost::asio::post(*waiter, [signal, notifying] {
    notifying->store(true);
    signal->notify();
    notifying->store(false);
  });
  auto inside = f.run(std::move(h).join());
  ASSERT_TRUE(inside);
  EXPECT_FALSE(*inside);
}

// The same for a waiter on a strand over a type-erased executor (how the network's connections run):
// a notify from a step of that strand resumes the waiter after the step, and on that strand.
TEST(Signal, AWaiterOnAStrandOverATypeErasedExecutorResumesOnItAfterTheNotify) {
  boost::asio::io_context io;
  const auto strand = boost::asio::make_strand(boost::asio::any_io_executor(io.get_executor()));
  runtime::Signal signal;
  bool notifying = false;
  std::optional<bool> inside, on_strand;
  boost::asio::co_spawn(
      strand,
      [&]() -> awaitable<void> {
        co_await signal.wait();
        inside = notifying;
        on_strand = strand.running_in_this_thread();
      },
      boost::asio::detached);
  io.poll();  // the waiter waits
  ASSERT_FALSE(inside);
  boost::asio::post(strand, [&] {
    notifying = true;
    signal.notify();
    notifying = false;
  });
  io.run();
  ASSERT_TRUE(inside);
  EXPECT_FALSE(*inside);
  EXPECT_TRUE(*on_strand);
}

// Destroying a signal resumes its waiters instead of destroying them in their wait.
TEST(Signal, DestroyingTheSignalResumesItsWaiter) {
  runtime::test::RuntimeFixture f;
  auto signal = std::make_unique<runtime::Signal>();
  auto [waiting_tx, waiting_rx] = runtime::oneshot::channel<boost::asio::any_io_executor>();
  auto h = runtime::spawn_on(
      f.rt, [](runtime::Signal& s, runtime::oneshot::Sender<boost::asio::any_io_executor> waiting) -> awaitable<int> {
        (void)waiting.send(co_await own_executor());
        co_await s.wait();
        co_return 7;
      }(*signal, std::move(waiting_tx)));
  auto waiter = f.run(waiting_rx.recv());
  ASSERT_TRUE(waiter);
  f.run(after_current_step(*waiter));
  signal.reset();
  auto r = f.run(std::move(h).join());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
}

// With an action: it runs once when the time passes, and `expired()` turns true.
TEST(Deadline, ActionRunsOnceAtExpiry) {
  boost::asio::io_context io;
  int ran = 0;
  runtime::Deadline d(io.get_executor(), 2ms, [&] { ++ran; });
  EXPECT_FALSE(d.expired());
  io.run_for(200ms);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(d.expired());
  EXPECT_TRUE(d.poll().has_value());
}

// Destroyed first, the deadline dismisses its action, even when the timer has already fired and
// its completion waits in the queue.
TEST(Deadline, DestroyedDeadlineNeverRunsItsAction) {
  for (auto after : {std::chrono::steady_clock::duration(0), std::chrono::steady_clock::duration(50ms)}) {
    boost::asio::io_context io;
    int ran = 0;
    {
      runtime::Deadline d(io.get_executor(), after, [&] { ++ran; });
    }
    io.run_for(100ms);
    EXPECT_EQ(ran, 0);
  }
  // Destroyed by the handler of a timer that fell due just before it: both completions are queued
  // together, so the deadline's is already waiting when the deadline goes.
  boost::asio::io_context io;
  int ran = 0;
  std::optional<runtime::Deadline> d;
  boost::asio::steady_timer first(io, std::chrono::steady_clock::now());
  d.emplace(io.get_executor(), std::chrono::steady_clock::duration(0), [&] { ++ran; });
  first.async_wait([&](boost::system::error_code) { d.reset(); });
  io.run_for(100ms);
  EXPECT_FALSE(d.has_value());
  EXPECT_EQ(ran, 0);
}

// A deadline and a signal bound an operation that never completes: the classic waiting loop.
TEST(Deadline, BoundsASignalWait) {
  runtime::test::RuntimeFixture f;
  auto start = std::chrono::steady_clock::now();
  auto expired = f.run([]() -> awaitable<bool> {
    runtime::Signal s;
    auto ex = co_await boost::asio::this_coro::executor;
    runtime::Deadline d(ex, 5ms, [&s] { s.notify(); });
    bool done = false;  // nobody ever sets it
    while (!done && !d.expired()) co_await s.wait();
    co_return d.expired();
  }());
  EXPECT_TRUE(expired);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
}

// As a select source, a deadline loses to a ready channel that comes before it and wins once the
// time has passed.
TEST(Deadline, SelectSource) {
  runtime::test::RuntimeFixture f;
  auto [tx, rx] = runtime::mpsc::channel<int>(4);
  ASSERT_TRUE(tx.try_send(3));
  auto r = f.run([](runtime::mpsc::Receiver<int>& rx) -> awaitable<std::pair<std::size_t, std::size_t>> {
    runtime::Deadline d(co_await boost::asio::this_coro::executor, 1ms);
    auto first = co_await runtime::select(rx, d);
    auto second = co_await runtime::select(rx, d);
    co_return std::pair{first.index(), second.index()};
  }(rx));
  EXPECT_EQ(r.first, 0u);
  EXPECT_EQ(r.second, 1u);
}

}  // namespace
