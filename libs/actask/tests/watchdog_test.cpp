// The watchdog with a clock moved by hand: limits, tick periods, texts, and its end.
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <gtest/gtest.h>

#include "actask/testing/fake_clock.hpp"
#include "actask/watchdog.hpp"
#include "probe.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using namespace std::chrono_literals;
using actask::watchdog::Duration;
using actask::watchdog::Watchdog;
using actask::watchdog::WatchdogTimeouts;
using boost::asio::awaitable;

TEST(Watchdog, TickPeriodIsATenthOfTheLimitAndAtLeastFiveSeconds) {
  const std::vector<std::pair<Duration, Duration>> rows = {
      {15s, 5s}, {30s, 5s}, {50s, 5s}, {51s, 5100ms}, {55s, 5500ms}, {120s, 12s}, {1s, 5s},
  };
  for (auto [limit, period] : rows) EXPECT_EQ(actask::watchdog::tick_period_for(limit), period) << limit.count();
}

TEST(Watchdog, DurationTexts) {
  const std::vector<std::pair<Duration, std::string>> rows = {
      {30s, "30s"},      {30500ms, "30.5s"}, {31s + 4211873ns, "31.004211873s"},
      {1500us, "1.5ms"}, {2us, "2\u00b5s"},  {999ns, "999ns"},
      {0ns, "0ns"},      {1ms, "1ms"},
  };
  for (auto& [d, text] : rows) EXPECT_EQ(actask::watchdog::duration_text(d), text);
}

// The watched action: records each time-out and asks its own task to stop.
struct Action {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  std::shared_ptr<std::atomic<int>> timed_out;
  awaitable<Result> handle(actask::watchdog::ActorTimedOut) {
    ++*timed_out;
    co_return Result{};
  }
};

TEST(Watchdog, CreationRefusesMissingOrInvertedLimits) {
  auto channels = actask::task::TaskChannels<Action>::make(4);
  const std::vector<std::pair<WatchdogTimeouts, std::string>> rows = {
      {WatchdogTimeouts{}, "no timeout provided"},
      {WatchdogTimeouts{}.with_idle(30s).with_completion(30s), "idle timeout must be smaller than completion one"},
      {WatchdogTimeouts{}.with_idle(40s).with_completion(30s), "idle timeout must be smaller than completion one"},
  };
  for (auto& [t, text] : rows) {
    auto w = Watchdog<Action>::from_timeouts(t, channels.sender.mailbox);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), text);
  }
  auto ok =
      Watchdog<Action>::from_timeouts(WatchdogTimeouts{}.with_idle(30s).with_completion(120s), channels.sender.mailbox);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->tick_period(), 5s);
}

// The clock moved by hand, counting its readings: the watchdog reads it when it handles a notice
// of progress, so a test can wait until the notice has landed.
class CountingClock : public actask::testing::FakeClock {
 public:
  time_point now() const override {
    {
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    read_.notify_all();
    return FakeClock::now();
  }
  std::size_t reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Waits (bounded) until the clock has been read more than `seen` times.
  bool wait_for_read_after(std::size_t seen) const {
    std::unique_lock lock(mutex_);
    return read_.wait_for(lock, 30s, [&] { return reads_ > seen; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable read_;
  mutable std::size_t reads_ = 0;
};

// A watchdog over a fake action, moved through time one second at a time; each second waits until
// the watchdog has finished the check that fell due (it arms its next timer afterwards).
struct WatchFixture {
  std::shared_ptr<CountingClock> clock = std::make_shared<CountingClock>();
  std::shared_ptr<std::atomic<int>> timed_out = std::make_shared<std::atomic<int>>(0);
  actask::task::TaskChannels<Action> action = actask::task::TaskChannels<Action>::make(16);
  std::optional<actask::TaskSender<Watchdog<Action>>> watchdog;
  std::shared_ptr<actask::watchdog::ProgressStamp> stamp;
  Duration elapsed{0};

  explicit WatchFixture(WatchdogTimeouts t) {
    auto w = Watchdog<Action>::from_timeouts(t, action.sender.mailbox, clock);
    EXPECT_TRUE(w);
    stamp = w->progress();
    watchdog.emplace(Watchdog<Action>::spawn(test_runtime(), std::move(*w)));
    EXPECT_TRUE(eventually([&] { return clock->timers_armed() == 1; }));
    // The action side of the test takes the time-outs out of the action's mailbox itself.
  }
  int timeouts() {
    while (auto item = action.receivers.mailbox.try_receive()) ++*timed_out;
    return timed_out->load();
  }
  void second() {
    const auto armed = clock->timers_armed();
    const bool due = clock->timers_pending() > 0;
    clock->advance(1s);
    elapsed += 1s;
    // When a check ran, wait until the loop armed the next timer.
    if (due) (void)eventually([&] { return clock->timers_armed() > armed || clock->timers_pending() > 0; });
  }
  void progress() {
    const auto before = clock->reads();
    actask::watchdog::notify_progress<Action>(watchdog);
    // The watchdog reads the clock when it handles the notice: let it land before time moves.
    EXPECT_TRUE(clock->wait_for_read_after(before));
  }
  // Progress marked on the shared stamp: read at the next check, no message.
  void mark() { stamp->mark(clock->now()); }
};

TEST(Watchdog, StoreReportingEveryTwentySecondsIsNeverStopped) {
  for (bool by_stamp : {false, true}) {
    WatchFixture f(WatchdogTimeouts{}.with_idle(30s));
    for (int s = 1; s <= 200; ++s) {
      f.second();
      if (s % 20 == 0) by_stamp ? f.mark() : f.progress();
    }
    EXPECT_EQ(f.timeouts(), 0) << "by stamp: " << by_stamp;
  }
}

// The stamp only moves forward, and an action that stops marking is stopped one idle limit after
// its last mark.
TEST(Watchdog, StampedProgressCountsUntilItStops) {
  actask::watchdog::ProgressStamp stamp;
  EXPECT_FALSE(stamp.latest());
  const auto t0 = actask::Clock::time_point(std::chrono::seconds(100));
  stamp.mark(t0);
  stamp.mark(t0 - 5s);
  EXPECT_EQ(stamp.latest(), t0);

  WatchFixture f(WatchdogTimeouts{}.with_idle(30s));
  int at = 0;
  for (int s = 1; s <= 80 && at == 0; ++s) {
    f.second();
    if (s <= 40 && s % 10 == 0) f.mark();
    if (eventually([&] { return f.timeouts() > 0 || f.clock->timers_pending() > 0; }) && f.timeouts() > 0) at = s;
  }
  EXPECT_GE(at, 70);
  EXPECT_LE(at, 75);
}

TEST(Watchdog, SilentActionStopsWithinThirtyToThirtyFiveSeconds) {
  runtime::testing::LogCapture logs;
  WatchFixture f(WatchdogTimeouts{}.with_idle(30s));
  int at = 0;
  for (int s = 1; s <= 40 && at == 0; ++s) {
    f.second();
    if (eventually([&] { return f.timeouts() > 0 || f.clock->timers_pending() > 0; }) && f.timeouts() > 0) at = s;
  }
  EXPECT_GE(at, 30);
  EXPECT_LE(at, 35);
  EXPECT_EQ(logs.find(spdlog::level::info, "Stopping actor as it's been idle for 30s").size(), 1u);
}

TEST(Watchdog, CompletionLimitFiresWhateverTheProgressAndRepeats) {
  runtime::testing::LogCapture logs;
  WatchFixture f(WatchdogTimeouts{}.with_completion(120s));
  int first = 0;
  for (int s = 1; s <= 150; ++s) {
    f.second();
    if (s % 10 == 0) f.progress();
    if (!first && eventually([&] { return f.timeouts() > 0 || f.clock->timers_pending() > 0; }) && f.timeouts() > 0)
      first = s;
  }
  EXPECT_GE(first, 120);
  EXPECT_LE(first, 132);
  EXPECT_GE(f.timeouts(), 2);  // told again at later checks
  EXPECT_GE(logs.find(spdlog::level::info, "Stopping actor as it hasn't finished after 120s").size(), 2u);
}

// The action holds the watchdog's only handle: when it goes, the watchdog ends cleanly.
TEST(Watchdog, EndsWithItsAction) {
  WatchFixture f(WatchdogTimeouts{}.with_idle(30s));
  auto watch = f.watchdog->status;
  f.watchdog.reset();
  EXPECT_FALSE(run(watch.wait_for_stopping()));
}

}  // namespace
