#include <gtest/gtest.h>

#include "probe.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;

TEST(Retry, AlwaysRetryingHandlerSeesTwentyAttemptsThenTheHookOnce) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen, 16, std::chrono::microseconds(100));
  StopAtEnd end{sender};
  auto span = runtime::Span::make("discovery.query");
  auto answer = run([](actask::TaskSender<Probe> s, runtime::Span span) -> awaitable<std::string> {
    auto entered = span.enter();
    auto r = co_await s.try_ask(msgs::Flaky{7});
    co_return r ? (*r ? **r : r->error()) : r.error().display();
  }(sender, span));
  EXPECT_EQ(answer, "gave up");
  std::lock_guard l(seen->mutex);
  std::vector<std::uint64_t> expected(20);
  for (std::uint64_t i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(seen->attempts, expected);
  EXPECT_EQ(seen->exhausted, 1);
  for (auto& s : seen->attempt_spans) EXPECT_EQ(s, span);  // every attempt keeps the first post's span
  auto infos = logs.find(spdlog::level::info, "All retries failed in task Probe<0x");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].message.find(" for message Flaky<0x"), std::string::npos);
}

TEST(Retry, CounterAtOrPastTheLimitIsStillAttemptedOnce) {
  runtime::testing::LogCapture logs;
  for (std::uint64_t start : {19ull, 20ull, ~0ull}) {
    auto seen = std::make_shared<Seen>();
    auto sender = spawn_probe(seen);
    StopAtEnd end{sender};
    auto answer = run([](actask::TaskSender<Probe> s, std::uint64_t start) -> awaitable<std::string> {
      auto pending = s.try_request(start, msgs::Flaky{1}, std::source_location::current());
      if (!pending) co_return pending.error().display();
      auto r = co_await pending->recv();
      co_return r ? (*r ? **r : r->error()) : std::string("dropped");
    }(sender, start));
    EXPECT_EQ(answer, "gave up");
    std::lock_guard l(seen->mutex);
    EXPECT_EQ(seen->attempts, (std::vector<std::uint64_t>{start}));
  }
}

TEST(Retry, StopDuringTheDelayAnswersTheRequester) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen, 16, std::chrono::milliseconds(200));
  StopAtEnd end{sender};
  auto asker = runtime::spawn_on(actask_test::test_runtime(),
                                 [](actask::task_sender::MailboxSender<Probe> m) -> awaitable<std::string> {
                                   auto r = co_await m.try_ask(msgs::Flaky{3});
                                   co_return r ? std::string("answered") : r.error().display();
                                 }(sender.mailbox));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(seen->mutex);
    return !seen->attempts.empty();
  }));
  ASSERT_TRUE(sender.stop());  // the message now waits for its delay in a re-post task
  auto r = runtime::block_on(actask_test::test_runtime(), std::move(asker).join());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Reply channel was dropped");
  // The requester is released when the refused envelope is destroyed, just before the warning.
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::warn, "Error Sending message from ").empty(); }));
  auto warns = logs.find(spdlog::level::warn, "Error Sending message from ");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].message.find("task_sender.hpp:"), std::string::npos);  // the framework's re-post point
  EXPECT_NE(warns[0].message.find(": send failed because receiver is gone"), std::string::npos);
}

}  // namespace
