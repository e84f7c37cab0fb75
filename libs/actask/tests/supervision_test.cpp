// One life of a task and what follows it: statuses, log texts, the error hook and respawns.
#include <gtest/gtest.h>

#include <regex>

#include "actask/rt.hpp"
#include "probe.hpp"
#include "runtime/testing/log_capture.hpp"

namespace actask_test::smsgs {
struct Note {
  int value;
};
struct Fail {};
struct FailAfterStoppingMyself {};
}  // namespace actask_test::smsgs

namespace {

using namespace actask_test;
using actask::task::TaskStatus;
using boost::asio::awaitable;

enum class Fault { None, Start, Run, Stop };

struct Script {
  std::mutex mutex;
  Fault fault = Fault::None;
  int replacements_left = 0;  // how many times the error hook supplies a replacement
  int starts = 0;
  std::vector<int> notes;
  std::vector<TaskStatus> seen;           // the status as the hooks and handlers saw it
  std::vector<runtime::Span> hook_spans;  // the span current in the start hook, then in the stop hook
};

struct Life {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  std::shared_ptr<Script> script;
  actask::task::StatusWatch status;
  std::optional<actask::TaskSender<Life>> self;

  void see() {
    std::lock_guard lock(script->mutex);
    script->seen.push_back(status.peek());
  }
  awaitable<Result> start() {
    std::lock_guard lock(script->mutex);
    ++script->starts;
    script->hook_spans.push_back(runtime::Span::current());
    if (script->fault == Fault::Start) co_return std::unexpected(Error("start failed"));
    co_return Result{};
  }
  awaitable<Result> stop() {
    see();
    {
      std::lock_guard lock(script->mutex);
      script->hook_spans.push_back(runtime::Span::current());
    }
    if (script->fault == Fault::Stop) co_return std::unexpected(Error("stop failed"));
    co_return Result{};
  }
  awaitable<Result> handle(smsgs::Note n) {
    see();
    std::lock_guard lock(script->mutex);
    script->notes.push_back(n.value);
    co_return Result{};
  }
  awaitable<Result> handle(smsgs::Fail) {
    if (script->fault == Fault::Run) co_return std::unexpected(Error("boom"));
    co_return Result{};
  }
  awaitable<Result> handle(smsgs::FailAfterStoppingMyself) {
    if (self) (void)self->stop();
    co_return std::unexpected(Error("boom"));
  }
  static awaitable<std::optional<Life>> on_error(Life task, actask::rt::RunnerErr<Life>) {
    std::lock_guard lock(task.script->mutex);
    if (task.script->replacements_left == 0) co_return std::nullopt;
    --task.script->replacements_left;
    Life next{task.script, task.status, std::move(task.self)};
    co_return std::optional<Life>(std::move(next));
  }
};

actask::TaskSender<Life> spawn_life(std::shared_ptr<Script> script, bool hold_self = false) {
  return actask::rt::spawn<Life>(test_runtime(), 16, [&](actask::TaskSender<Life>& s) {
    Life l{script, s.status, std::nullopt};
    if (hold_self) l.self.emplace(s);
    return l;
  });
}

// Waits until the task's status channel has closed with `last` as its final value.
bool ended_with(actask::task::StatusWatch watch, TaskStatus last) {
  (void)run(watch.wait_for_stopping());
  return eventually([&] { return watch.peek() == last; });
}

TEST(Supervision, CleanLifeGoesStartedThenStopping) {
  runtime::testing::LogCapture logs;
  auto script = std::make_shared<Script>();
  auto sender = spawn_life(script);
  auto watch = sender.status;
  ASSERT_TRUE(sender.send(smsgs::Note{1}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->notes.size() == 1;
  }));
  ASSERT_TRUE(sender.stop());
  EXPECT_FALSE(run(watch.wait_for_stopping()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->seen.size() == 2;
  }));
  EXPECT_EQ(script->seen, (std::vector<TaskStatus>{TaskStatus::Started, TaskStatus::Stopping}));
  EXPECT_TRUE(logs.find(spdlog::level::warn, "").empty());
}

// With DEBUG on, the start and stop hooks run inside "rt.start_task" and "rt.stop_task", children of
// the life's "rt.run_task", each naming the task; with DEBUG off no span is made.
TEST(Supervision, HooksRunInsideTheStartAndStopSpansOfTheRun) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    runtime::testing::LogCapture logs(debug ? spdlog::level::debug : spdlog::level::info);
    auto script = std::make_shared<Script>();
    auto sender = spawn_life(script);
    auto watch = sender.status;
    ASSERT_TRUE(sender.stop());
    EXPECT_FALSE(run(watch.wait_for_stopping()));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(script->mutex);
      return script->hook_spans.size() == 2;
    }));
    std::lock_guard lock(script->mutex);
    const auto& start = script->hook_spans[0];
    const auto& stop = script->hook_spans[1];
    if (!debug) {
      EXPECT_TRUE(start.is_none());
      EXPECT_TRUE(stop.is_none());
      continue;
    }
    ASSERT_FALSE(start.is_none());
    ASSERT_FALSE(stop.is_none());
    EXPECT_EQ(start.name(), "rt.start_task");
    EXPECT_EQ(stop.name(), "rt.stop_task");
    for (const auto* s : {&start, &stop}) {
      EXPECT_EQ(s->target(), "actask::rt");
      ASSERT_EQ(s->fields().size(), 1u);
      EXPECT_EQ(s->fields()[0].first, "task_id");
      EXPECT_TRUE(s->fields()[0].second.starts_with("Life<0x")) << s->fields()[0].second;
      EXPECT_EQ(s->parent().name(), "rt.run_task");
    }
    EXPECT_EQ(start.parent(), stop.parent());
  }
}

// A failing start, run or stop ends the task `Dead`, with the framework's exact texts.
TEST(Supervision, FailuresEndDeadWithTheirTexts) {
  struct Row {
    Fault fault;
    std::string error;         // the TaskRunnerError's text
    std::string hook_warning;  // the step's own warning, if any ("" for none)
  };
  const std::vector<Row> rows = {
      {Fault::Start, "start error: start failed", "Error starting Task Life<0x"},
      {Fault::Run, "running error handling message actask_test::smsgs::Fail: boom", ""},
      {Fault::Stop, "stop error: stop failed", "Error stopping task Life<0x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    runtime::testing::LogCapture logs;
    auto script = std::make_shared<Script>();
    script->fault = row.fault;
    auto sender = spawn_life(script);
    auto watch = sender.status;
    // A failing start may end the task before this send: then it is refused, which is fine.
    const bool sent = sender.send(smsgs::Fail{}).has_value();
    if (row.fault != Fault::Start) {
      ASSERT_TRUE(sent);
    }
    if (row.fault == Fault::Stop) {
      ASSERT_TRUE(sender.stop());
    }
    ASSERT_TRUE(eventually([&] { return watch.peek() == TaskStatus::Dead; }));
    EXPECT_EQ(logs.find(spdlog::level::warn, "stop because error : " + row.error).size(), 1u);
    if (!row.hook_warning.empty()) {
      EXPECT_EQ(logs.find(spdlog::level::warn, row.hook_warning).size(), 1u);
    }
    std::lock_guard lock(script->mutex);
    if (row.fault == Fault::Start) {  // never ran
      EXPECT_TRUE(script->seen.empty());
    }
  }
}

// A respawning error hook keeps the channels: messages queued behind the failure reach the
// replacement, which runs under the same handle.
TEST(Supervision, RespawnKeepsQueuedMessagesForTheReplacement) {
  runtime::testing::LogCapture logs;
  auto script = std::make_shared<Script>();
  script->fault = Fault::Run;
  script->replacements_left = 1;
  auto sender = spawn_life(script);
  auto watch = sender.status;
  ASSERT_TRUE(sender.send(smsgs::Fail{}));
  ASSERT_TRUE(sender.send(smsgs::Note{1}));
  ASSERT_TRUE(sender.send(smsgs::Note{2}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->notes.size() == 2;
  }));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->notes, (std::vector<int>{1, 2}));
    EXPECT_EQ(script->starts, 2);
  }
  EXPECT_EQ(logs.find(spdlog::level::info, "Respawning Task Life<0x").size(), 1u);
  ASSERT_TRUE(sender.stop());
  EXPECT_TRUE(ended_with(watch, TaskStatus::Stopping));
}

// Every line and span of one life names the task alike, from its start to the respawn line (which
// names it first), and so do the lines of its replacement's life.
TEST(Supervision, EachLifeIsNamedAlikeInEveryLineAndSpan) {
  runtime::testing::LogCapture logs(spdlog::level::debug);
  auto script = std::make_shared<Script>();
  script->fault = Fault::Run;
  script->replacements_left = 1;
  auto sender = spawn_life(script);
  auto watch = sender.status;
  ASSERT_TRUE(sender.send(smsgs::Note{1}));
  ASSERT_TRUE(sender.send(smsgs::Fail{}));
  ASSERT_TRUE(sender.send(smsgs::Note{2}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->notes.size() == 2;
  }));
  ASSERT_TRUE(sender.stop());
  EXPECT_TRUE(ended_with(watch, TaskStatus::Stopping));
  // The status says Stopping before the stop's two lines are written: wait for the last of them.
  EXPECT_EQ(logs.wait_for(spdlog::level::debug, "> stopped"), 1u);

  const std::regex name("Life<0x[0-9a-f]+>");
  std::vector<std::vector<std::string>> lives(1);  // the names in each life's lines, in order
  for (const auto& record : logs.records()) {
    // The supervision's and the run loop's lines (a delivery's line names the value it is handed to).
    if (record.target != "actask::rt" && record.target != "actask::task_runner") continue;
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(record.message.begin(), record.message.end(), name);
         it != std::sregex_iterator(); ++it)
      names.push_back(it->str());
    if (names.empty()) continue;
    lives.back().push_back(names[0]);
    if (record.message.starts_with("Respawning Task ")) lives.emplace_back();
  }
  ASSERT_EQ(lives.size(), 2u);
  // start, started, two received, the failure and the respawn; then start, started, one received,
  // stopping and stopped.
  EXPECT_EQ(lives[0].size(), 6u);
  EXPECT_EQ(lives[1].size(), 5u);
  for (const auto& life : lives) {
    for (const auto& n : life) EXPECT_EQ(n, life.front());
  }
  std::lock_guard lock(script->mutex);
  ASSERT_EQ(script->hook_spans.size(), 3u);  // start of each life, stop of the second
  const auto task_id = [&](std::size_t i) { return script->hook_spans[i].fields().at(0).second; };
  EXPECT_EQ(task_id(0), lives[0].front());
  EXPECT_EQ(task_id(1), lives[1].front());
  EXPECT_EQ(task_id(2), lives[1].front());
}

// A stop queued during the failed life ends the replacement at its first wait; it holds its own
// sender, so only the stop channel can end it.
TEST(Supervision, QueuedStopEndsTheReplacementAtOnce) {
  auto script = std::make_shared<Script>();
  script->replacements_left = 1;
  auto sender = spawn_life(script, /*hold_self=*/true);
  auto watch = sender.status;
  ASSERT_TRUE(sender.send(smsgs::FailAfterStoppingMyself{}));
  (void)sender.send(smsgs::Note{5});  // refused if the replacement has already ended
  EXPECT_FALSE(run(watch.wait_for_stopping()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->starts == 2;
  }));
  std::lock_guard lock(script->mutex);
  EXPECT_TRUE(script->notes.empty());  // the replacement stopped before taking the note
}

}  // namespace
