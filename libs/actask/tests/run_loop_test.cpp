// The three run loops against one table of cases, and the tick rules of the periodic loop.
#include <gtest/gtest.h>

#include "actask/task_runner.hpp"
#include "loop_fixture.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;
namespace tr = actask::task_runner;

enum class Setup { StopFirst, MessagesThenStop, StopSelfBetween, AllSendersGone, HandlerError };

struct Case {
  const char* name;
  Setup setup;
  // Expected notes handled, and the error text (empty: success), per loop kind. The error-channel
  // loop logs a handler's error and goes on.
  std::vector<int> plain_notes;
  std::string plain_error;
  std::vector<int> concurrent_notes;
};

const std::vector<Case> kCases = {
    {"stop before a message", Setup::StopFirst, {}, "", {}},
    {"stop with queued messages", Setup::MessagesThenStop, {}, "", {}},
    {"handler requesting its own stop", Setup::StopSelfBetween, {1}, "", {1}},
    {"every sender gone while items are buffered", Setup::AllSendersGone, {}, "", {}},
    {"handler error",
     Setup::HandlerError,
     {1},
     "running error handling message actask_test::lmsgs::Fail: boom",
     {1, 3}},
};

template <class Kind>
struct Outcome {
  std::shared_ptr<Record> record;
  std::vector<int> notes;
  std::string error;
  std::size_t left_in_mailbox = 0;
};

template <class Kind>
Outcome<Kind> run_case(const Case& c) {
  using T = Scripted<Kind>;
  auto record = std::make_shared<Record>();
  auto channels = actask::task::TaskChannels<T>::make(16);
  auto& tx = channels.sender;
  T task{record, std::nullopt};
  switch (c.setup) {
    case Setup::StopFirst:
      EXPECT_TRUE(tx.stop());
      EXPECT_TRUE(tx.send(lmsgs::Note{1}));
      break;
    case Setup::MessagesThenStop:
      EXPECT_TRUE(tx.send(lmsgs::Note{1}));
      EXPECT_TRUE(tx.send(lmsgs::Note{2}));
      EXPECT_TRUE(tx.stop());
      break;
    case Setup::StopSelfBetween:
      task.self.emplace(tx);
      EXPECT_TRUE(tx.send(lmsgs::Note{1}));
      EXPECT_TRUE(tx.send(lmsgs::StopSelf{}));
      break;
    case Setup::AllSendersGone:
      EXPECT_TRUE(tx.send(lmsgs::Note{1}));
      EXPECT_TRUE(tx.send(lmsgs::Note{2}));
      break;
    case Setup::HandlerError:
      EXPECT_TRUE(tx.send(lmsgs::Note{1}));
      EXPECT_TRUE(tx.send(lmsgs::Fail{}));
      EXPECT_TRUE(tx.send(lmsgs::Note{3}));
      break;
  }
  std::optional<actask::TaskSender<T>> keep;
  if (c.setup != Setup::AllSendersGone) keep.emplace(std::move(tx));
  auto sender_for_stop = keep ? std::optional<actask::TaskSender<T>>(*keep) : std::nullopt;
  { auto gone = std::move(channels.sender); }
  auto& r = channels.receivers;
  auto handle = runtime::spawn_on(
      test_runtime(), [](T& task, tr::Mailbox<T>& mb, tr::StopChannel& stop) -> awaitable<tr::RunResult<T>> {
        co_return co_await tr::run_for(task, mb, stop, "Scripted<0x1>");
      }(task, r.mailbox, r.stop));
  if constexpr (std::is_same_v<Kind, tr::WithErrorChannel>) {
    // Concurrent handlings end in any order: let the expected ones land, then stop the loop.
    if (c.setup == Setup::HandlerError) {
      EXPECT_TRUE(eventually([&] { return record->snapshot().size() == 2; }));
      EXPECT_TRUE(sender_for_stop->stop());
    }
  }
  auto result = run(std::move(handle).join());
  Outcome<Kind> out;
  out.record = record;
  EXPECT_TRUE(result.has_value());
  if (result && *result) out.error = (*result)->display();
  out.notes = record->snapshot();
  std::sort(out.notes.begin(), out.notes.end());
  out.left_in_mailbox = r.mailbox.queued();
  return out;
}

template <class Kind>
void check_table() {
  constexpr bool concurrent = std::is_same_v<Kind, tr::WithErrorChannel>;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    runtime::testing::LogCapture logs;
    auto out = run_case<Kind>(c);
    if (concurrent) {
      // Handlings dispatched before the end finish on their own.
      EXPECT_TRUE(eventually([&] {
        auto n = out.record->snapshot();
        std::sort(n.begin(), n.end());
        return n == c.concurrent_notes;
      }));
      EXPECT_EQ(out.error, "");
      if (c.setup == Setup::HandlerError) {
        EXPECT_EQ(logs.find(spdlog::level::warn,
                            "Error handling message actask_test::lmsgs::Fail in Task Scripted<0x1>: boom")
                      .size(),
                  1u);
      }
    } else {
      EXPECT_EQ(out.notes, c.plain_notes);
      EXPECT_EQ(out.error, c.plain_error);
      // What the loop did not take stays queued for the next life.
      if (c.setup == Setup::StopFirst) {
        EXPECT_EQ(out.left_in_mailbox, 1u);
      }
      if (c.setup == Setup::MessagesThenStop) {
        EXPECT_EQ(out.left_in_mailbox, 2u);
      }
      if (c.setup == Setup::HandlerError) {
        EXPECT_EQ(out.left_in_mailbox, 1u);
      }
    }
  }
}

TEST(RunLoops, PlainTable) { check_table<tr::Plain>(); }
TEST(RunLoops, PeriodicTable) { check_table<tr::WithInterval>(); }
TEST(RunLoops, ErrorChannelTable) { check_table<tr::WithErrorChannel>(); }

// The tick rules, driven by a clock moved by hand.
struct TickFixture {
  using T = Scripted<tr::WithInterval>;
  std::shared_ptr<Record> record = std::make_shared<Record>();
  actask::task::TaskChannels<T> channels = actask::task::TaskChannels<T>::make(16);
  T task{record, std::nullopt};
  std::shared_ptr<actask::testing::FakeClock> clock;
  std::optional<runtime::JoinHandle<tr::RunResult<T>>> loop;

  TickFixture() : clock(task.fake) {}
  void start() {
    auto& r = channels.receivers;
    loop.emplace(runtime::spawn_on(
        test_runtime(), [](T& task, tr::Mailbox<T>& mb, tr::StopChannel& stop) -> awaitable<tr::RunResult<T>> {
          co_return co_await tr::run_for(task, mb, stop, "Scripted<0x2>");
        }(task, r.mailbox, r.stop)));
    EXPECT_TRUE(eventually([&] { return clock->timers_armed() == 1; }));
  }
  int ticks() {
    std::lock_guard lock(record->mutex);
    return record->ticks;
  }
  tr::RunResult<T> finish() {
    auto r = run(std::move(*loop).join());
    EXPECT_TRUE(r);
    return r ? std::move(*r) : tr::RunResult<T>{};
  }
};

TEST(RunLoops, FirstTickOnePeriodAfterTheStartThenOnePeriodAfterEachTick) {
  TickFixture f;
  f.start();
  f.clock->advance(std::chrono::seconds(5) - std::chrono::nanoseconds(1));
  // A due tick runs before a queued message: once this one is handled, no tick fell due.
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Note{0}));
  ASSERT_TRUE(eventually([&] { return f.record->snapshot().size() == 1; }));
  EXPECT_EQ(f.ticks(), 0);
  f.clock->advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(eventually([&] { return f.ticks() == 1 && f.clock->timers_armed() == 2; }));
  // Messages neither move nor reset the deadline.
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Note{1}));
  ASSERT_TRUE(eventually([&] { return f.record->snapshot().size() == 2; }));
  EXPECT_EQ(f.clock->timers_armed(), 2u);
  f.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(eventually([&] { return f.ticks() == 2; }));
  ASSERT_TRUE(f.channels.sender.stop());
  EXPECT_FALSE(f.finish());
}

// A tick that falls due while a handler runs comes right after it, before the next queued message.
TEST(RunLoops, DueTickRunsBeforeQueuedMessages) {
  TickFixture f;
  f.task.slow_for = std::chrono::milliseconds(30);
  f.start();
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Slow{7}));
  ASSERT_TRUE(eventually([&] { return f.record->in_flight.load() == 1; }));
  f.clock->advance(std::chrono::seconds(5));
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Note{1}));
  ASSERT_TRUE(eventually([&] { return f.record->order_snapshot().size() == 3; }));
  EXPECT_EQ(f.record->order_snapshot(), (std::vector<int>{7, -1, 1}));
  ASSERT_TRUE(f.channels.sender.stop());
  EXPECT_FALSE(f.finish());
}

TEST(RunLoops, FailingTickHookEndsTheRunNamedRunInterval) {
  TickFixture f;
  f.record->fail_tick = true;
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Note{1}));
  f.start();
  ASSERT_TRUE(eventually([&] { return f.record->snapshot().size() == 1; }));
  ASSERT_TRUE(f.channels.sender.send(lmsgs::Note{2}));
  // Let the second note land before the tick, so the test does not race the loop.
  ASSERT_TRUE(eventually([&] { return f.record->snapshot().size() == 2; }));
  f.clock->advance(std::chrono::seconds(5));
  auto r = f.finish();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->display(), "running error handling message run_interval: tick failed");
}

// The error-channel loop never holds more than its bound of handlings in flight, however many
// messages wait, and handles them concurrently.
TEST(RunLoops, ErrorChannelBoundsHandlingsInFlight) {
  using T = Scripted<tr::WithErrorChannel>;
  auto record = std::make_shared<Record>();
  auto sender = actask::rt::spawn<T>(test_runtime(), 200, [&](actask::TaskSender<T>&) {
    T t{record, std::nullopt};
    t.slow_for = std::chrono::milliseconds(2);
    return t;
  });
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(sender.send(lmsgs::Slow{i}));
  ASSERT_TRUE(eventually([&] { return record->snapshot().size() == 200; }));
  EXPECT_LE(record->max_in_flight.load(), static_cast<int>(T::max_handlings_in_flight));
  EXPECT_GT(record->max_in_flight.load(), 1);  // concurrent
  ASSERT_TRUE(sender.stop());
  auto watch = sender.status;
  EXPECT_FALSE(run(watch.wait_for_stopping()));
}

}  // namespace
