// Bounded waits: the operation's result when it ends in time, nothing when the limit passes first
// (the operation is cancelled, not waited for), and a task cancelled while it waits still ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "cvm_runtime/util/within.hpp"
#include "fakes.hpp"

namespace {

using namespace std::chrono_literals;
using cvm_runtime::util::within;
using cvm_runtime_test::eventually;
using cvm_runtime_test::run;
using cvm_runtime_test::test_runtime;

// Ends after `delay` with `value`; a cancelled wait throws, as every awaited operation does.
boost::asio::awaitable<int> after(std::chrono::milliseconds delay, int value) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, delay);
  co_await t.async_wait(boost::asio::use_awaitable);
  co_return value;
}

boost::asio::awaitable<int> failing() {
  throw std::runtime_error("broken");
  co_return 0;
}

TEST(Within, GivesTheResultInTimeAndNothingOnceTheLimitPassed) {
  struct Case {
    const char* name;
    std::chrono::milliseconds delay, limit;
    std::optional<int> expected;
  };
  for (const auto& c : {Case{"at once", 0ms, 10s, 7}, Case{"before the limit", 20ms, 10s, 7},
                        Case{"after the limit", 30s, 50ms, std::nullopt}}) {
    const auto start = std::chrono::steady_clock::now();
    const auto got = run(within(after(c.delay, 7), c.limit));
    EXPECT_EQ(got, c.expected) << c.name;
    // A late operation is cancelled when the limit passes, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
  }
}

TEST(Within, AFailedOperationIsNoResult) { EXPECT_EQ(run(within(failing(), 50ms)), std::nullopt); }

TEST(Within, ATaskCancelledWhileWaitingEnds) {
  std::atomic<bool> ended = false;
  std::promise<void> waiting;
  {
    auto handle = runtime::spawn_on(
        test_runtime(), [](std::atomic<bool>& ended, std::promise<void>& waiting) -> boost::asio::awaitable<void> {
          struct Mark {
            std::atomic<bool>& ended;
            ~Mark() { ended = true; }
          } mark{ended};
          waiting.set_value();
          (void)co_await within(after(60s, 1), 60s);
          // The next wait throws: the task unwinds at once.
          (void)co_await after(60s, 2);
        }(ended, waiting));
    ASSERT_EQ(waiting.get_future().wait_for(30s), std::future_status::ready);
  }  // dropping the handle cancels the task
  EXPECT_TRUE(eventually([&] { return ended.load(); })) << "the cancelled task went on waiting";
}

}  // namespace
