// The wrapper driven by a scripted state: each input names the transition the state returns.
#include <gtest/gtest.h>

#include "runtime/testing/log_capture.hpp"
#include "state_machine/state_machine.hpp"

namespace {

using state_machine::StateMachine;
using state_machine::StateMachineError;
using state_machine::StateTransition;

// Each step selects one branch of `Scripted::handle_message`, so a test spells out the transitions
// it wants as a series of inputs and checks what the wrapper makes of them: results, display text,
// queue length and log lines.
enum class Step { Stay, Switch, Emit, Enqueue, Finish, Fail, EnqueueFinish };

struct Input {
  Step step;
  // Stay, Switch and Fail ignore it, so those inputs can leave it out.
  int value = 0;
};

struct Scripted {
  using InputMessage = Input;
  using OutputMessage = int;
  using FinalOutput = int;
  // The state's only data; it shows through `text()`, which is how a Switch becomes visible in the
  // wrapper's display and log lines.
  bool second = false;

  std::string text() const { return second ? "Scripted::Second" : "Scripted::First"; }

  // The state comes in by value and goes back inside the transition. Finish and Fail return none,
  // so the wrapper has nothing to put back after them.
  static std::expected<StateTransition<Scripted>, StateMachineError> handle_message(Scripted s, Input in) {
    using T = StateTransition<Scripted>;
    switch (in.step) {
      case Step::Stay:
        return T::continue_with(s);
      case Step::Switch:
        s.second = !s.second;
        return T::continue_with(s);
      case Step::Emit:
        return T::emit(s, {in.value});
      case Step::Enqueue:
        // The value travels in a new input: Enqueue 5 yields no message now, but an Emit 5 for the
        // wrapper to handle later.
        return T::enqueue(s, Input{Step::Emit, in.value});
      case Step::Finish:
        return T::finish(in.value);
      case Step::Fail:
        return std::unexpected(StateMachineError::unexpected({"scripted failure", {}}));
      case Step::EnqueueFinish:
        return T::enqueue(s, Input{Step::Finish, in.value});
    }
    // Every enumerator returns above, so only a `Step` outside the enumeration gets here.
    return std::unexpected(StateMachineError::invalid_state());
  }
};

using Machine = StateMachine<Scripted>;

// Success becomes a text too, so an unexpected one fails the comparison instead of reading an
// error that is not there.
std::string error_of(Machine& m, Input in) {
  auto r = m.handle_message(in);
  return r ? "no error" : r.error().display();
}

TEST(StateMachine, TransitionsAndTheirLogLines) {
  runtime::testing::LogCapture logs;
  Machine m{Scripted{}};
  EXPECT_EQ(m.display(), "StateMachine(Scripted::First)");
  EXPECT_TRUE(m.handle_message({Step::Stay})->is_empty());
  // Stay leaves the state's text unchanged and logs no transition; the count of one after the
  // Switch relies on this.
  EXPECT_TRUE(logs.find(spdlog::level::debug, "State transition").empty());
  EXPECT_TRUE(m.handle_message({Step::Switch})->is_empty());
  const auto lines = logs.find(spdlog::level::debug, "State transition");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "state_machine::sm");
  EXPECT_EQ(lines[0].message, "State transition: StateMachine(Scripted::First) -> StateMachine(Scripted::Second)");
  auto emitted = m.handle_message({Step::Emit, 7});
  ASSERT_TRUE(emitted);
  EXPECT_EQ(*emitted->messages(), std::vector<int>{7});
  auto fin = m.handle_message({Step::Finish, 42});
  ASSERT_TRUE(fin && fin->is_final());
  EXPECT_EQ(*fin->final_output(), 42);
  EXPECT_EQ(logs.find(spdlog::level::debug, "State transition").back().message,
            "State transition: StateMachine(Scripted::Second) -> StateMachine(Finalized)");
  // The order matters: the first input after the finish gets the terminal error and turns the slot
  // from Finalized to Taken, so the same input then fails with another text.
  EXPECT_EQ(error_of(m, {Step::Stay}), "state unavailable: state machine reached terminal state");
  EXPECT_EQ(m.display(), "StateMachine(Taken)");
  EXPECT_EQ(error_of(m, {Step::Stay}), "state unavailable: state is taken");
}

TEST(StateMachine, AFailedStateLeavesTheSlotTaken) {
  Machine m{Scripted{}};
  EXPECT_EQ(error_of(m, {Step::Fail}), "scripted failure");
  // Emit would succeed on a live state; it fails here because the failed call consumed the state.
  EXPECT_EQ(error_of(m, {Step::Emit, 1}), "state unavailable: state is taken");
}

TEST(StateMachine, QueuedMessagesAreHandledAfterTheNextEmitInOrder) {
  Machine m{Scripted{}};
  EXPECT_TRUE(m.handle_message({Step::Enqueue, 1})->is_empty());
  EXPECT_TRUE(m.handle_message({Step::Enqueue, 2})->is_empty());
  // A transition without messages does not drain the queue: both inputs are still there.
  EXPECT_TRUE(m.handle_message({Step::Stay})->is_empty());
  EXPECT_EQ(m.queued(), 2u);
  auto r = m.handle_message({Step::Emit, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r->messages(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(m.queued(), 0u);
}

TEST(StateMachine, AQueuedFinishKeepsTheMessagesEmittedBeforeIt) {
  Machine m{Scripted{}};
  // The queue becomes Finish 9, Emit 5. Emit 1 then starts the drain, Finish 9 ends it, and 5
  // never reaches `messages_before`.
  ASSERT_TRUE(m.handle_message({Step::EnqueueFinish, 9}));
  ASSERT_TRUE(m.handle_message({Step::Enqueue, 5}));
  auto r = m.handle_message({Step::Emit, 1});
  ASSERT_TRUE(r && r->is_final());
  EXPECT_EQ(*r->final_output(), 9);
  EXPECT_EQ(std::get<1>(r->value).messages_before, std::vector<int>{1});
  EXPECT_EQ(m.display(), "StateMachine(Finalized)");
}

TEST(StateMachine, MessagesQueuedBeforeAFinishAreNeverHandled) {
  Machine m{Scripted{}};
  ASSERT_TRUE(m.handle_message({Step::Enqueue, 5}));
  auto r = m.handle_message({Step::Finish, 3});
  ASSERT_TRUE(r && r->is_final());
  // A direct Finish does not drain the queue, so Emit 5 stays counted.
  EXPECT_EQ(m.queued(), 1u);
}

TEST(StateMachine, BoxedFormAndErrorTexts) {
  // The boxed type names only the input, output and final types, not `Scripted`.
  auto boxed = state_machine::OperationStateMachine<Input, int, int>::make(Scripted{});
  EXPECT_EQ(*boxed.handle_message({Step::Emit, 4})->messages(), std::vector<int>{4});
  EXPECT_EQ(StateMachineError::finished().display(), "final state");
  EXPECT_EQ(StateMachineError::state_is_not_completed().display(), "state is not completed");
  EXPECT_EQ(StateMachineError::invalid_state().display(), "invalid state has been reached");
  EXPECT_EQ(StateMachineError::finished().debug(), "Finished");
  // The added context becomes the displayed text and the earlier message moves into the causes.
  const auto wrapped = StateMachineError::unexpected(state_machine::GeneralError{"low", {}}.context("high"));
  EXPECT_EQ(wrapped.display(), "high");
  EXPECT_EQ(wrapped.causes(), std::vector<std::string>{"low"});
}

}  // namespace
