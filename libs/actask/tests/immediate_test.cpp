// Handlers that cannot wait (`handle_now`): every run loop delivers them in mailbox order inside the
// sender's span and in the loop's own task; the error-channel loop runs them there too (no task and
// no copy of its own), logs a failure and goes on, and a stop still comes before the messages
// queued behind it.
#include <gtest/gtest.h>

#include "actask/task_runner.hpp"
#include "loop_fixture.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;
namespace tr = actask::task_runner;

struct Expected {
  std::vector<int> notes;  // in the order handled
  std::string error;       // the run's error ("" when it ended cleanly)
  int copies;              // task copies made for handlings
  std::size_t failures_logged;
};

template <class Kind>
void check(const Expected& expected) {
  using T = Scripted<Kind>;
  runtime::testing::LogCapture logs;
  auto record = std::make_shared<Record>();
  auto channels = actask::task::TaskChannels<T>::make(64);
  auto& tx = channels.sender;
  T task{record, std::nullopt};
  task.stopper = std::make_shared<std::optional<actask::TaskSender<T>>>(tx);
  const auto span = runtime::Span::make("sending");
  {
    auto entered = span.enter();
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(tx.send(lmsgs::Now{i}));
  }
  ASSERT_TRUE(tx.send(lmsgs::Now{0, true}));
  ASSERT_TRUE(tx.send(lmsgs::Now{21}));
  ASSERT_TRUE(tx.send(lmsgs::Note{22}));             // an ordinary handler, for the error-channel loop's count
  ASSERT_TRUE(tx.send(lmsgs::Now{0, false, true}));  // the task stops itself here
  ASSERT_TRUE(tx.send(lmsgs::Now{99}));              // behind the stop: never handled
  auto& r = channels.receivers;
  const void* loop_task = nullptr;
  auto handle = runtime::spawn_on(
      test_runtime(),
      [](T& task, tr::Mailbox<T>& mb, tr::StopChannel& stop, const void*& me) -> awaitable<tr::RunResult<T>> {
        // Everything is queued before the loop starts.
        me = runtime::TaskContext::current();
        co_return co_await tr::run_for(task, mb, stop, "Scripted<0x3>");
      }(task, r.mailbox, r.stop, loop_task));
  auto result = run(std::move(handle).join());
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result ? (*result)->display() : std::string(), expected.error);
  // The error-channel loop's one spawned handling may end after the loop.
  EXPECT_TRUE(eventually([&] { return record->snapshot().size() == expected.notes.size(); }));
  EXPECT_EQ(record->snapshot(), expected.notes);
  EXPECT_EQ(record->copies.load(), expected.copies);
  EXPECT_EQ(
      logs.find(spdlog::level::warn, "Error handling message actask_test::lmsgs::Now in Task Scripted<0x3>: now failed")
          .size(),
      expected.failures_logged);
  std::lock_guard lock(record->mutex);
  // Handled by the loop itself, not in tasks of their own.
  ASSERT_NE(loop_task, nullptr);
  for (std::size_t i = 0; i < record->now_tasks.size(); ++i) EXPECT_EQ(record->now_tasks[i], loop_task) << i;
  ASSERT_GE(record->now_spans.size(), 20u);
  for (std::size_t i = 0; i < 20; ++i) EXPECT_TRUE(record->now_spans[i] == span) << i;
  for (std::size_t i = 20; i < record->now_spans.size(); ++i) EXPECT_TRUE(record->now_spans[i].is_none()) << i;
}

std::vector<int> one_to(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

TEST(ImmediateHandlers, PlainLoopStopsAtTheFirstFailure) {
  check<tr::Plain>({one_to(20), "running error handling message actask_test::lmsgs::Now: now failed", 0, 0});
}

TEST(ImmediateHandlers, PeriodicLoopStopsAtTheFirstFailure) {
  check<tr::WithInterval>({one_to(20), "running error handling message actask_test::lmsgs::Now: now failed", 0, 0});
}

TEST(ImmediateHandlers, ErrorChannelLoopRunsThemInPlaceInOrderAndGoesOnAfterAFailure) {
  check<tr::WithErrorChannel>({one_to(22), "", 1, 1});
}

}  // namespace
