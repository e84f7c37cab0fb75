/*
 * Starts probe tasks and checks what their sender accepts, what the handler sees, and what is
 * logged, counted or refused. Messages go through the mailbox and stop requests through a channel
 * of their own, so one can be full while the other still takes more. The probe reports into a Seen
 * record shared with the test, whose lists are read under its mutex once a polled condition holds.
 */
#include <gtest/gtest.h>

#include "actask/channel.hpp"
#include "metrics/testing/recording_backend.hpp"
#include "probe.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;

TEST(Send, HandlerRunsInsideTheSendersSpanWithExactNamesAndLocation) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  // Declared after sender, so it is destroyed first, while sender still exists, also when an
  // ASSERT leaves the test early.
  StopAtEnd end{sender};
  auto span = runtime::Span::make("client.api.test");
  int line = 0;
  {
    auto entered = span.enter();
    // The send has to stay on the line right after this one: the log text expected below names
    // that line, so anything put between the two breaks the match.
    line = __LINE__ + 1;
    ASSERT_TRUE(sender.send(msgs::Note{1}));
  }
  ASSERT_TRUE(sender.send(msgs::Note{2}));  // outside any span
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(seen->mutex);
    return seen->notes.size() == 2;
  }));
  {
    std::lock_guard l(seen->mutex);
    EXPECT_EQ(seen->notes, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen->spans[0], span);
    EXPECT_TRUE(seen->spans[1].is_none());
  }
  auto delivered = logs.find(spdlog::level::debug, "Receiving message Note<0x");
  ASSERT_EQ(delivered.size(), 2u);
  const std::string from = fmt::format("from {}:{}:", __FILE__, line);
  EXPECT_NE(delivered[0].message.find(from), std::string::npos) << delivered[0].message;
  EXPECT_NE(delivered[0].message.find(", in task Probe<0x"), std::string::npos);
  EXPECT_EQ(delivered[0].target, "actask::task_sender");
  EXPECT_EQ(actask::util::full_type_name<msgs::Note>(), "actask_test::msgs::Note");
}

TEST(Send, MailboxSlotsStopRequestsAndTheEndOfTheRun) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen, 10);
  StopAtEnd end{sender};
  auto [open_tx, open_rx] = runtime::oneshot::channel<int>();
  auto mailbox = sender.mailbox;  // a handle of its own, kept apart
  ASSERT_TRUE(mailbox.send(msgs::Gate{std::make_shared<runtime::oneshot::Receiver<int>>(std::move(open_rx))}));
  // The Gate must have left the mailbox before the counting starts; still queued, it would take
  // one of the 10 shared places and the eleventh note would be refused.
  ASSERT_TRUE(eventually([&] { return seen->gate_entered.load(); }));
  // The task is held inside the gate: one handle places 10 + its own slot, then is refused as full.
  auto one = sender.mailbox;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(one.send(msgs::Note{i})) << i;
  auto full = one.send(msgs::Note{99});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "send failed because channel is full");
  // An offer is refused alike but hands the message back; a handle with its slot free takes it.
  auto back = one.offer(msgs::Note{98});
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind, runtime::mpsc::SendErrorKind::Full);
  EXPECT_EQ(back.error().message.value, 98);
  EXPECT_EQ(back.error().error().display(), "send failed because channel is full");
  // The first handle's slot is free again because the task has taken its Gate, so it can place the
  // returned 98 although `one` is refused. The mailbox now holds 12 notes: 0 to 10 and 98.
  ASSERT_TRUE(mailbox.offer(std::move(back.error().message)));
  // Stop requests: 100 shared places and this handle's own one.
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(sender.stop()) << i;
  auto refused = sender.stop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "empty");
  (void)open_tx.send(1);
  // The stop ends the loop before the queued notes are handled.
  auto watch = sender.status;
  // False means Stopping was seen; true would mean the channel ended without it, as after a failed
  // handler.
  EXPECT_FALSE(run(watch.wait_for_stopping()));
  ASSERT_TRUE(eventually([&] { return mailbox.is_closed(); }));
  {
    std::lock_guard l(seen->mutex);
    EXPECT_TRUE(seen->notes.empty());
  }
  auto gone = sender.send(msgs::Note{5});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().display(), "send failed because receiver is gone");
  auto gone_offer = sender.mailbox.offer(msgs::Note{7});
  ASSERT_FALSE(gone_offer);
  EXPECT_EQ(gone_offer.error().kind, runtime::mpsc::SendErrorKind::Disconnected);
  EXPECT_EQ(gone_offer.error().message.value, 7);
  EXPECT_EQ(gone_offer.error().error().display(), "send failed because receiver is gone");
  // A stop after the end reads just like one refused for lack of room, so this text alone cannot
  // tell the two cases apart.
  EXPECT_EQ(sender.stop().error().display(), "empty");
  auto via_channel = run([](actask::task_sender::MailboxSender<Probe> m) -> awaitable<bool> {
    auto r = co_await actask::channel::send(m, msgs::Note{6});
    co_return !r && r.error().display() == "send failed because receiver is gone";
  }(mailbox));
  EXPECT_TRUE(via_channel);
}

TEST(Send, FailedHandlerEndsTheRunAndTheTaskDies) {
  runtime::testing::LogCapture logs;
  auto seen = std::make_shared<Seen>();
  auto sender = spawn_probe(seen);
  StopAtEnd end{sender};
  ASSERT_TRUE(sender.send(msgs::Note{-1}));
  auto watch = sender.status;
  EXPECT_TRUE(run(watch.wait_for_stopping()));  // never `Stopping`: the channel ends after `Dead`
  EXPECT_EQ(sender.status.peek(), actask::task::TaskStatus::Dead);
  // One failure is logged twice, and both lines carry this text: the stage, the message's full
  // type name, then the handler's own error.
  const std::string text = "running error handling message actask_test::msgs::Note: negative note";
  EXPECT_EQ(logs.find(spdlog::level::warn, "stop because error : " + text).size(), 1u);
  EXPECT_EQ(logs.find(spdlog::level::warn, "will die because of error: " + text).size(), 1u);
}

// The task metrics record into whichever backend is installed when a task's life begins, also
// when it was replaced after the families were first made.
TEST(Send, TaskMetricsAreLabelledByTaskTypeAndFollowTheInstalledBackend) {
  // The second round repeats the checks on a fresh backend: metrics still bound to the first one
  // would leave its values unset and the waits would fail.
  for (int round = 0; round < 2; ++round) {
    auto fake = std::make_shared<metrics::testing::RecordingBackend>();
    metrics::set_backend(fake);
    auto seen = std::make_shared<Seen>();
    auto sender = spawn_probe(seen);
    {
      StopAtEnd end{sender};
      ASSERT_TRUE(sender.send(msgs::Note{1}));
      ASSERT_TRUE(eventually([&] { return fake->value("task_messages_received_total{task_type=Probe}") == 1; }));
      EXPECT_EQ(fake->value("active_tasks_total{task_type=Probe}"), 1);
    }
    // The duration is recorded when a life ends, which leaving the block above brings about. The
    // gauge is then read without a wait, so it has to drop before the duration is recorded.
    ASSERT_TRUE(eventually([&] { return !fake->observations("task_duration_seconds{task_type=Probe}").empty(); }));
    EXPECT_EQ(fake->value("active_tasks_total{task_type=Probe}"), 0);
    auto families = fake->families();
    EXPECT_EQ(families["task_messages_received_total"].help, "Number of messages received by task");
    EXPECT_EQ(families["active_tasks_total"].help, "Number of active/running tasks for a given task type");
    EXPECT_EQ(families["task_duration_seconds"].help, "Total time each task type is alive");
    EXPECT_EQ(families["task_duration_seconds"].buckets,
              (std::vector<double>{0.001, 0.25, 0.5, 1, 2, 5, 10, 20, 30, 45, 60}));
    EXPECT_EQ(families["task_duration_seconds"].labels, (std::vector<std::string>{"task_type"}));
  }
  metrics::set_backend(nullptr);
}

}  // namespace
