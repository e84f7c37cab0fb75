#include <gtest/gtest.h>

#include "probe.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;

TEST(Ask, AnswersWithTheHandlersValueInsideTheRequestersSpan) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  StopAtEnd end{sender};
  auto span = runtime::Span::make("client.api.ask");
  auto [ok, err] = run([](actask::TaskSender<Probe> s, runtime::Span span) -> awaitable<std::pair<int, std::string>> {
    auto entered = span.enter();
    auto a = co_await s.ask(msgs::Ping{21});
    auto b = co_await s.ask(msgs::Ping{-1});  // the answering side's own error is an ordinary value
    co_return std::pair{a && *a ? **a : -1, b && !*b ? b->error() : std::string()};
  }(sender, span));
  EXPECT_EQ(ok, 42);
  EXPECT_EQ(err, "negative");
  std::lock_guard l(seen->mutex);
  ASSERT_EQ(seen->spans.size(), 2u);
  EXPECT_EQ(seen->spans[0], span);  // after the handler's own suspension too
  EXPECT_TRUE(logs.find(spdlog::level::err, "").empty());
}

TEST(Ask, DroppedReplyReleasesTheRequesterAndIsReportedOnce) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  StopAtEnd end{sender};
  int line = 0;
  auto text = run([](actask::TaskSender<Probe> s, int& line) -> awaitable<std::string> {
    line = __LINE__ + 1;
    auto r = co_await s.ask(msgs::Forget{});
    co_return r ? std::string("answered") : r.error().display();
  }(sender, line));
  EXPECT_EQ(text, "Reply channel was dropped");
  // The requester is released first, then the guard reports.
  ASSERT_TRUE(eventually([&] { return !logs.find(spdlog::level::err, "Reply not sent, called from ").empty(); }));
  auto reports = logs.find(spdlog::level::err, "Reply not sent, called from ");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].message.find(fmt::format("{}:{}:", __FILE__, line)), std::string::npos) << reports[0].message;
  // The answering task carries on.
  auto again = run([](actask::TaskSender<Probe> s) -> awaitable<int> {
    auto r = co_await s.ask(msgs::Ping{1});
    co_return r&&* r ? **r : -1;
  }(sender));
  EXPECT_EQ(again, 2);
}

TEST(Ask, TaskThatEndsWithRequestsQueuedReleasesEveryRequester) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  StopAtEnd end{sender};
  auto [open_tx, open_rx] = runtime::oneshot::channel<int>();
  ASSERT_TRUE(sender.send(msgs::Gate{std::make_shared<runtime::oneshot::Receiver<int>>(std::move(open_rx))}));
  ASSERT_TRUE(eventually([&] { return seen->gate_entered.load(); }));
  // Three requests queued behind the gate, each from a handle of its own: `request` has posted
  // when it returns.
  std::vector<actask::task_sender::MailboxSender<Probe>> handles(3, sender.mailbox);
  std::vector<runtime::oneshot::Receiver<msgs::Ping::Response>> pending;
  for (auto& handle : handles) {
    auto posted = handle.request(msgs::Ping{1}, std::source_location::current());
    ASSERT_TRUE(posted) << posted.error().display();
    pending.push_back(std::move(*posted));
  }
  ASSERT_TRUE(sender.stop());
  (void)open_tx.send(1);
  for (auto& rx : pending) {
    auto answer = runtime::block_on(actask_test::test_runtime(), rx.recv());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer) << "a queued request was answered although its task ended first";
  }
  ASSERT_GE(logs.wait_for(spdlog::level::err, "Reply not sent, called from ", 3), 3u);
  EXPECT_EQ(logs.find(spdlog::level::err, "Reply not sent, called from ").size(), 3u);
}

TEST(Ask, RefusedRequestFailsAtOnceWithOneReport) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  StopAtEnd end{sender};
  ASSERT_TRUE(sender.stop());
  auto watch = sender.status;
  (void)run(watch.wait_for_stopping());
  ASSERT_TRUE(eventually([&] { return sender.mailbox.is_closed(); }));
  auto text = run([](actask::TaskSender<Probe> s) -> awaitable<std::string> {
    auto r = co_await s.ask(msgs::Ping{1});
    co_return r ? std::string("answered") : r.error().display();
  }(sender));
  EXPECT_EQ(text, "send failed because receiver is gone");
  EXPECT_EQ(logs.find(spdlog::level::err, "Reply not sent, called from ").size(), 1u);
}

// Named by its texts or by their parts (written only when a report shows them), a reply reports the
// same.
TEST(Reply, RequesterGoneGivesOneErrorAndTheTaskGoesOn) {
  using R = std::expected<int, std::string>;
  for (const bool by_parts : {false, true}) {
    SCOPED_TRACE(by_parts ? "named by parts" : "named by texts");
    runtime::testing::LogCapture logs;
    auto [tx, rx] = runtime::oneshot::channel<R>();
    auto reply = by_parts ? actask::Reply<R>(actask::util::TaskNameParts{"Ping", reinterpret_cast<const void*>(0x10)},
                                             std::move(tx), std::source_location::current())
                          : actask::Reply<R>("Ping<0x10>", std::move(tx), std::source_location::current());
    if (by_parts)
      reply.set_task(actask::util::TaskNameParts{"Probe", reinterpret_cast<const void*>(0x20)});
    else
      reply.set_task("Probe<0x20>");
    { auto gone = std::move(rx); }
    std::move(reply).send(5);
    auto errors = logs.find(spdlog::level::err, "");
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = fmt::format("Error replying message Ping<0x10> sent from {}:", __FILE__);
    EXPECT_EQ(errors[0].message.rfind(prefix, 0), 0u) << errors[0].message;
    EXPECT_NE(errors[0].message.find(" answered from Task : Some(\"Probe<0x20>\") Return msg: Result<0x"),
              std::string::npos)
        << errors[0].message;
    EXPECT_EQ(errors[0].target, "actask::task_sender");
  }
}

TEST(Reply, UnsetTaskPrintsNone) {
  runtime::testing::LogCapture logs;
  auto [tx, rx] = runtime::oneshot::channel<std::expected<int, std::string>>();
  actask::Reply<std::expected<int, std::string>> reply("Ping<0x10>", std::move(tx), std::source_location::current());
  { auto gone = std::move(rx); }
  std::move(reply).send(5);
  EXPECT_EQ(logs.find(spdlog::level::err, "answered from Task : None Return msg: Result<").size(), 1u);
}

}  // namespace
