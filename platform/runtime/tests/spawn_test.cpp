#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/mpsc.hpp"
#include "runtime/spawn.hpp"
#include "runtime/testing/log_capture.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;

TEST(Spawn, JoinYieldsTheResult) {
  runtime::test::RuntimeFixture f;
  auto r = f.run([]() -> awaitable<std::expected<int, runtime::JoinError>> {
    auto h = runtime::spawn([]() -> awaitable<int> {
      co_await runtime::sleep(std::chrono::milliseconds(1));
      co_return 41 + 1;
    }());
    co_return co_await std::move(h).join();
  }());
  EXPECT_EQ(*r, 42);
}

TEST(Spawn, ExceptionBecomesJoinErrorAndIsLogged) {
  runtime::testing::LogCapture logs;
  runtime::test::RuntimeFixture f;
  auto r = f.run([]() -> awaitable<std::expected<int, runtime::JoinError>> {
    auto h = runtime::spawn([]() -> awaitable<int> {
      co_await runtime::sleep(std::chrono::milliseconds(1));
      throw std::runtime_error("boom");
    }());
    co_return co_await std::move(h).join();
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "join error");
  EXPECT_EQ(logs.find(spdlog::level::err, "boom").size(), 1u);
}

TEST(Spawn, DroppedHandleCancelsAndReleasesWhatTheTaskHolds) {
  runtime::test::RuntimeFixture f;
  auto resource = std::make_shared<int>(0);
  std::atomic<bool> reached_after{false};
  auto [tx, rx] = runtime::mpsc::channel<int>(1);
  runtime::test::DropSignal ended;
  // What the task holds; `ended` is dropped last, once the rest has been released.
  struct Held {
    std::shared_ptr<void> ended;
    std::shared_ptr<int> resource;
    runtime::mpsc::Receiver<int> rx;
  };
  {
    auto h = runtime::spawn_on(f.rt, [](Held held, std::atomic<bool>& after) -> awaitable<void> {
      (void)co_await held.rx.recv();  // waits forever: nobody sends
      after = true;
    }(Held{ended.take(), resource, std::move(rx)}, reached_after));
  }
  // The task is cancelled: its frame (and what it held) is released.
  ASSERT_TRUE(ended.wait());
  EXPECT_EQ(resource.use_count(), 1);
  EXPECT_FALSE(reached_after);
  EXPECT_TRUE(tx.is_closed());  // the task's receiver is gone
}

// Detached by its handle or from the start: the task runs to its end in its own span, and an
// exception that ends it is logged, not thrown at anyone.
TEST(Spawn, DetachedTaskRunsToItsEndInItsSpan) {
  runtime::testing::LogCapture logs;
  runtime::test::RuntimeFixture f;
  const auto span = runtime::Span::make("detached");
  for (const bool from_start : {false, true}) {
    const char* text = from_start ? "ended detached from the start" : "ended detached by its handle";
    SCOPED_TRACE(text);
    auto [tx, rx] = runtime::oneshot::channel<bool>();
    auto body = [](runtime::oneshot::Sender<bool> tx, runtime::Span expected, const char* text) -> awaitable<void> {
      co_await runtime::sleep(std::chrono::milliseconds(2));
      (void)tx.send(runtime::Span::current() == expected);
      throw std::runtime_error(text);
    }(std::move(tx), span, text);
    if (from_start)
      runtime::spawn_detached_on(f.rt, std::move(body), span);
    else
      runtime::spawn_on(f.rt, std::move(body), span).detach();
    auto in_span = f.run(rx.recv());
    ASSERT_TRUE(in_span);
    EXPECT_TRUE(*in_span);
    EXPECT_EQ(logs.wait_for(spdlog::level::err, text), 1u);
  }
}

TEST(Spawn, SpanIsTheTasksOwnAcrossSuspensionsAndThreads) {
  runtime::test::RuntimeFixture f;
  auto span = runtime::Span::make("outer");
  auto ok = f.run([](runtime::Span expected) -> awaitable<bool> {
    auto h = runtime::spawn(
        [](runtime::Span expected) -> awaitable<bool> {
          bool same = runtime::Span::current() == expected;
          for (int i = 0; i < 20; ++i) {
            co_await runtime::sleep(std::chrono::microseconds(100));
            same = same && runtime::Span::current() == expected;
          }
          auto inner = runtime::Span::make("inner");
          {
            auto entered = inner.enter();
            co_await runtime::sleep(std::chrono::microseconds(100));
            same = same && runtime::Span::current() == inner && inner.parent() == expected;
          }
          same = same && runtime::Span::current() == expected;
          co_return same;
        }(expected),
        expected);
    // Work that runs at the same time in another task sees its own (empty) span.
    bool mine = runtime::Span::current().is_none();
    auto r = co_await std::move(h).join();
    co_return mine&& r&&* r;
  }(span));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(runtime::Span::current().is_none());
}

}  // namespace

namespace {

// There is no hidden pool: a spawn from a thread that belongs to no runtime starts nothing, says so,
// and its handle reports the failure.
TEST(Spawn, OutsideAnyRuntimeNothingRunsAndJoinFails) {
  runtime::testing::LogCapture logs;
  runtime::test::RuntimeFixture f;
  std::atomic<bool> ran{false};
  auto h = runtime::spawn([](std::atomic<bool>& ran) -> awaitable<int> {
    ran = true;
    co_return 1;
  }(ran));
  auto r = f.run(std::move(h).join());
  EXPECT_FALSE(r);
  EXPECT_FALSE(ran);
  EXPECT_EQ(logs.find(spdlog::level::err, "Task spawned outside any runtime").size(), 1u);
}

}  // namespace
