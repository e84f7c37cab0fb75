#include <gtest/gtest.h>

#include "actask/task_channels.hpp"
#include "fake_action.hpp"
#include "runtime/testing/log_capture.hpp"

namespace {

using namespace cvm_runtime_test;
using actions::action::process_action_result;

// An action whose task is not running: stop requests stay in its stop channel, to be counted.
struct Bench {
  actask::task::TaskChannels<FakeAction> channels = actask::task::TaskChannels<FakeAction>::make(16);
  FakeAction action;
  std::optional<::runtime::oneshot::Receiver<StoreOutcome>> waiting;
  explicit Bench(std::vector<PartyId> parties) {
    action.id = fresh_id();
    action.parties = std::move(parties);
    action.self = channels.sender;
    auto [tx, rx] = ::runtime::oneshot::channel<StoreOutcome>();
    action.reply.emplace(std::move(tx));
    waiting.emplace(std::move(rx));
  }
  int stops() {
    int n = 0;
    while (auto item = channels.receivers.stop.poll()) {
      if (!*item) break;
      ++n;
    }
    return n;
  }
  std::optional<StoreOutcome> outcome() {
    auto r = waiting->try_receive();
    if (!r || !*r) return std::nullopt;
    return std::move(**r);
  }
};

std::vector<std::string> messages_of(const runtime::testing::LogCapture& logs, spdlog::level::level_enum level) {
  std::vector<std::string> out;
  for (auto& r : logs.records())
    if (r.level == level && r.target == "cvm_runtime::actions::action") out.push_back(r.message);
  return out;
}

TEST(ActionDriver, CountsAnswersAndCompletesWithTheLastOne) {
  runtime::testing::LogCapture logs;
  const auto a = party(1), b = party(2), c = party(3);
  Bench bench({a, b, c});
  const Uuid value = fresh_id();
  process_action_result(bench.action, ok_from(a, bench.action.id, value));
  process_action_result(bench.action, ok_from(b, bench.action.id, value));
  EXPECT_EQ(bench.stops(), 0);
  EXPECT_FALSE(bench.outcome());
  process_action_result(bench.action, ok_from(c, bench.action.id, value));
  auto info = messages_of(logs, spdlog::level::info);
  ASSERT_EQ(info.size(), 6u);
  EXPECT_EQ(info[0], "Result has been received from " + a.to_base58());
  EXPECT_EQ(info[1], "Task is not yet finished, 1 successful responses so far");
  EXPECT_EQ(info[3], "Task is not yet finished, 2 successful responses so far");
  EXPECT_EQ(info[5], "Stopping " + bench.action.fmt());
  auto out = bench.outcome();
  ASSERT_TRUE(out);
  EXPECT_EQ(std::get<0>(*out).value, value);
  EXPECT_EQ(bench.stops(), 1);
}

TEST(ActionDriver, CompletionTable) {
  const auto a = party(1), b = party(2), stranger = party(9);
  struct Case {
    const char* name;
    std::vector<PartyId> expected;
    std::vector<PartyId> answering;
    bool completes;
    std::size_t count;
  };
  const std::vector<Case> cases{
      {"duplicate answers count but do not complete", {a, b}, {a, a}, false, 2},
      {"a party outside the expected list counts but does not complete", {a}, {stranger}, false, 1},
      {"an empty list completes on the first success", {}, {a}, true, 1},
      {"all parties complete", {a, b}, {b, a}, true, 2},
  };
  for (const auto& c : cases) {
    Bench bench(c.expected);
    const Uuid value = fresh_id();
    for (const auto& p : c.answering) process_action_result(bench.action, ok_from(p, bench.action.id, value));
    EXPECT_EQ(bench.outcome().has_value(), c.completes) << c.name;
    EXPECT_EQ(bench.action.results.size(), c.count) << c.name;
    EXPECT_EQ(bench.stops(), c.completes ? 1 : 0) << c.name;
  }
}

TEST(ActionDriver, FirstFailureEndsTheActionWithoutCountingTheFailingParty) {
  runtime::testing::LogCapture logs;
  const auto a = party(1), b = party(2), c = party(3);
  for (int successes : {0, 2}) {
    logs.clear();
    Bench bench({a, b, c});
    const Uuid value = fresh_id();
    if (successes) {
      process_action_result(bench.action, ok_from(a, bench.action.id, value));
      process_action_result(bench.action, ok_from(b, bench.action.id, value));
    }
    process_action_result(bench.action, err_from(c, bench.action.id));
    auto warn = messages_of(logs, spdlog::level::warn);
    ASSERT_EQ(warn.size(), 1u);
    EXPECT_EQ(warn[0], "Stopping " + bench.action.fmt() + ", because error has been received from " + c.to_base58() +
                           " after " + std::to_string(successes) + " successful responses: TimedOut");
    auto out = bench.outcome();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->index(), 1u);
    EXPECT_EQ(bench.action.results.size(), static_cast<std::size_t>(successes));
    EXPECT_EQ(bench.stops(), 1);
  }
}

TEST(ActionDriver, DisagreeingSuccessValuesFailTheAction) {
  const auto a = party(1), b = party(2), c = party(3);
  Bench bench({a, b, c});
  process_action_result(bench.action, ok_from(a, bench.action.id, fresh_id()));
  process_action_result(bench.action, ok_from(b, bench.action.id, fresh_id()));
  auto out = bench.outcome();
  ASSERT_TRUE(out);
  ASSERT_EQ(out->index(), 1u);
  const auto& error = std::get<1>(*out).error;
  EXPECT_TRUE(error.is<"DealerUnexpectedError">());
  EXPECT_NE(error.display().find("nodes disagree on the result"), std::string::npos);
  EXPECT_EQ(bench.stops(), 1);
}

TEST(ActionDriver, RepeatedCompletionSendsNothingAndStopsAgain) {
  const auto a = party(1);
  Bench bench({a});
  const Uuid value = fresh_id();
  process_action_result(bench.action, ok_from(a, bench.action.id, value));
  ASSERT_TRUE(bench.outcome());
  EXPECT_EQ(bench.stops(), 1);
  process_action_result(bench.action, ok_from(a, bench.action.id, value));
  process_action_result(bench.action, err_from(a, bench.action.id));
  EXPECT_EQ(bench.action.probe->completions.load(), 3);
  EXPECT_FALSE(bench.action.reply);  // handed over once, by the first completion
  EXPECT_EQ(bench.stops(), 2);
}

TEST(ActionDriver, RefusedStopIsLoggedAsEmpty) {
  runtime::testing::LogCapture logs;
  const auto a = party(1);
  Bench bench({a});
  bench.channels.receivers.stop.close();
  process_action_result(bench.action, ok_from(a, bench.action.id, fresh_id()));
  auto errors = messages_of(logs, spdlog::level::err);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "empty");
}

}  // namespace
