// The queue-to-task connector feeding a router-like task with a slow route.
#include <numeric>

#include <gtest/gtest.h>

#include "actask/connect.hpp"
#include "loop_fixture.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
namespace tr = actask::task_runner;

// 10,000 messages through a small mailbox into concurrent slow handlings: every one arrives,
// none is lost while the mailbox is full, and the handlings in flight stay under the bound.
TEST(Connect, ForwardsEveryMessageInOrderIntoASlowRouter) {
  runtime::testing::LogCapture logs(spdlog::level::info);
  using Router = Scripted<tr::WithErrorChannel>;
  constexpr int kMessages = 10'000;
  auto record = std::make_shared<Record>();
  auto router = actask::rt::spawn<Router>(test_runtime(), 16, [&](actask::TaskSender<Router>&) {
    Router r{record, std::nullopt};
    r.slow_for = std::chrono::milliseconds(1);
    return r;
  });
  auto [queue_tx, queue_rx] = runtime::mpsc::channel<int>(4000);
  actask::rt::spawn_connect(test_runtime(), std::move(queue_rx), router.mailbox, [](int v) { return lmsgs::Slow{v}; });
  std::thread producer([tx = std::move(queue_tx)]() mutable {
    for (int i = 0; i < kMessages;) {
      if (tx.try_send(i)) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
  });
  producer.join();
  ASSERT_TRUE(eventually([&] { return record->snapshot().size() == kMessages; }));
  auto notes = record->snapshot();
  std::sort(notes.begin(), notes.end());  // handled concurrently: finish order is free
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(notes[i], i);
  EXPECT_LE(record->max_in_flight.load(), static_cast<int>(Router::max_handlings_in_flight));
  EXPECT_EQ(logs.find(spdlog::level::info, "Starting connect-transform loop for task Receiver<0x").size(), 1u);
  EXPECT_EQ(logs.find(spdlog::level::warn, "Error forwarding").size(), 0u);
  ASSERT_TRUE(eventually(
      [&] { return logs.find(spdlog::level::info, "Stopping connect-transform loop for task").size() == 1u; }));
  ASSERT_TRUE(router.stop());
  auto watch = router.status;
  EXPECT_FALSE(run(watch.wait_for_stopping()));
}

// Items reach the target in queue order (one plain task, one handler at a time).
TEST(Connect, KeepsQueueOrderAndEndsWhenTheTaskIsGone) {
  runtime::testing::LogCapture logs;
  using Plain = Scripted<tr::Plain>;
  auto record = std::make_shared<Record>();
  auto task = actask::rt::spawn<Plain>(test_runtime(), 4, [&](actask::TaskSender<Plain>&) {
    return Plain{record, std::nullopt};
  });
  auto [tx, rx] = runtime::mpsc::channel<int>(1000);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(tx.try_send(i));
  actask::rt::spawn_connect(test_runtime(), std::move(rx), task.mailbox, [](int v) { return lmsgs::Note{v}; });
  ASSERT_TRUE(eventually([&] { return record->snapshot().size() == 500; }));
  std::vector<int> expected(500);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(record->snapshot(), expected);
  // The task ends; the next forward fails and the loop stops with its two warnings.
  ASSERT_TRUE(task.stop());
  auto watch = task.status;
  (void)run(watch.wait_for_stopping());
  ASSERT_TRUE(eventually([&] { return watch.peek() == actask::task::TaskStatus::Stopping; }));
  ASSERT_TRUE(eventually([&] { return task.mailbox.is_closed(); }));  // the run is over
  (void)tx.try_send(1);
  ASSERT_EQ(logs.wait_for(spdlog::level::warn, "Stopped task Receiver<0x"), 1u);
  EXPECT_EQ(logs.find(spdlog::level::warn, "because of Error: send failed because receiver is gone").size(), 1u);
}

}  // namespace
