// The generic wrapper around an operation's protocol state: it owns the current state, hands each
// incoming message to it, keeps the successor the state returns, queues the messages the state
// addresses to itself, logs state changes, and tells the caller what to do next.
//
// A state type S provides:
//   using InputMessage, OutputMessage, FinalOutput;
//   std::string text() const;          e.g. "StoreDealerState::WaitingShares"
//   static std::expected<StateTransition<S>, StateMachineError> handle_message(S state, InputMessage m);
// The state moves through each step by value and is never copied.
//
// `handle_message` (one message):
//   - the slot must hold an active state; otherwise "state unavailable: " + reason, and the slot
//     stays `Taken` for good;
//   - the state's own failure is returned unchanged, and the slot stays `Taken`;
//   - Continue -> Empty; Emit -> the messages, then the queued messages are drained (their
//     outputs follow, in queue order); Enqueue -> Empty, the message waits in the queue;
//     Finish -> Final, and the machine is finalized. A queued message that finishes the machine
//     while draining makes the call return that Final, carrying the messages emitted before it
//     in the same call (they are not dropped);
//   - a change of the machine's text is logged at DEBUG, target "state_machine::sm":
//     "State transition: <old> -> <new>".
// No internal synchronisation: one owner calls it, one message at a time. Nothing aborts: every
// broken invariant is an error value.
#pragma once

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/log.hpp"
#include "state_machine/error.hpp"

namespace state_machine {

template <class S>
struct StateTransition {
  struct Continue {
    S state;
  };
  struct Emit {
    S state;
    std::vector<typename S::OutputMessage> messages;
  };
  struct Enqueue {
    S state;
    typename S::InputMessage message;
  };
  struct Finish {
    typename S::FinalOutput output;
  };
  std::variant<Continue, Emit, Enqueue, Finish> value;

  static StateTransition continue_with(S s) { return {Continue{std::move(s)}}; }
  static StateTransition emit(S s, std::vector<typename S::OutputMessage> m) {
    return {Emit{std::move(s), std::move(m)}};
  }
  static StateTransition enqueue(S s, typename S::InputMessage m) { return {Enqueue{std::move(s), std::move(m)}}; }
  static StateTransition finish(typename S::FinalOutput o) { return {Finish{std::move(o)}}; }
};

template <class Out, class Final>
struct StateMachineOutput {
  struct Messages {
    std::vector<Out> messages;
  };
  struct FinalOutput {
    Final output;
    // Messages the machine emitted in the same call before a queued message finished it; the
    // caller sends them as it would a `Messages` output.
    std::vector<Out> messages_before;
  };
  struct Empty {};
  std::variant<Messages, FinalOutput, Empty> value;

  bool is_messages() const { return value.index() == 0; }
  bool is_final() const { return value.index() == 1; }
  bool is_empty() const { return value.index() == 2; }
  std::vector<Out>* messages() { return is_messages() ? &std::get<0>(value).messages : nullptr; }
  Final* final_output() { return is_final() ? &std::get<1>(value).output : nullptr; }
};

template <class S>
concept StateMachineState = requires(S s, const S& cs, typename S::InputMessage m) {
  typename S::OutputMessage;
  typename S::FinalOutput;
  { cs.text() } -> std::convertible_to<std::string>;
  {
    S::handle_message(std::move(s), std::move(m))
    } -> std::same_as<std::expected<StateTransition<S>, StateMachineError>>;
};

template <StateMachineState S>
class StateMachine {
 public:
  using InputMessage = typename S::InputMessage;
  using OutputMessage = typename S::OutputMessage;
  using FinalOutput = typename S::FinalOutput;
  using Output = StateMachineOutput<OutputMessage, FinalOutput>;
  using Result = std::expected<Output, StateMachineError>;

  struct Uninitialized {};
  struct Taken {};
  struct Finalized {};
  using Slot = std::variant<Uninitialized, Taken, S, Finalized>;

  explicit StateMachine(S initial) : slot_(std::in_place_index<2>, std::move(initial)) {}

  Result handle_message(InputMessage message) {
    static const auto& logger = runtime::log::lasting("state_machine::sm");
    // The texts of the states are made only for the transition's DEBUG line.
    const bool traced = logger->should_log(spdlog::level::debug);
    const std::string old_text = traced ? display() : std::string();
    auto state = take_state();
    if (!state) return std::unexpected(std::move(state.error()));
    auto transition = S::handle_message(std::move(*state), std::move(message));
    if (!transition) return std::unexpected(std::move(transition.error()));
    Output output = apply_transition(std::move(*transition));
    if (traced) {
      const std::string new_text = display();
      if (new_text != old_text) logger->debug("State transition: {} -> {}", old_text, new_text);
    }
    if (auto* list = output.messages()) return handle_messages(std::move(*list));
    return output;
  }

  // "StateMachine(" + "Uninitialized" | "Taken" | the state's text | "Finalized" + ")".
  std::string display() const {
    static constexpr const char* names[] = {"Uninitialized", "Taken", nullptr, "Finalized"};
    const std::string inner = slot_.index() == 2 ? std::get<2>(slot_).text() : names[slot_.index()];
    return "StateMachine(" + inner + ")";
  }

  std::size_t queued() const { return queued_messages_.size(); }

 private:
  std::expected<S, StateMachineError> take_state() {
    Slot previous(std::move(slot_));
    slot_.template emplace<1>();
    switch (previous.index()) {
      case 0:
        return std::unexpected(StateMachineError::state_unavailable("state is uninitialized"));
      case 1:
        return std::unexpected(StateMachineError::state_unavailable("state is taken"));
      case 2:
        return std::move(std::get<2>(previous));
      default:
        return std::unexpected(StateMachineError::state_unavailable("state machine reached terminal state"));
    }
  }

  Output apply_transition(StateTransition<S> t) {
    return std::visit(
        [this](auto&& v) -> Output {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, typename StateTransition<S>::Continue>) {
            slot_.template emplace<2>(std::move(v.state));
            return Output{typename Output::Empty{}};
          } else if constexpr (std::is_same_v<V, typename StateTransition<S>::Emit>) {
            slot_.template emplace<2>(std::move(v.state));
            return Output{typename Output::Messages{std::move(v.messages)}};
          } else if constexpr (std::is_same_v<V, typename StateTransition<S>::Enqueue>) {
            slot_.template emplace<2>(std::move(v.state));
            queued_messages_.push_back(std::move(v.message));
            return Output{typename Output::Empty{}};
          } else {
            slot_.template emplace<3>();
            return Output{typename Output::FinalOutput{std::move(v.output), {}}};
          }
        },
        std::move(t.value));
  }

  // Drains the queue after an Emit; `gathered` holds the messages emitted so far, which are
  // returned together with the queued messages' own outputs.
  Result handle_messages(std::vector<OutputMessage> gathered) {
    std::deque<InputMessage> taken = std::exchange(queued_messages_, {});
    while (!taken.empty()) {
      InputMessage m = std::move(taken.front());
      taken.pop_front();
      auto r = handle_message(std::move(m));
      if (!r) return r;
      if (auto* list = r->messages()) {
        for (auto& o : *list) gathered.push_back(std::move(o));
      } else if (r->is_final()) {
        slot_.template emplace<3>();
        auto& before = std::get<1>(r->value).messages_before;
        gathered.insert(gathered.end(), std::make_move_iterator(before.begin()), std::make_move_iterator(before.end()));
        before = std::move(gathered);
        return r;
      }
    }
    return Output{typename Output::Messages{std::move(gathered)}};
  }

  Slot slot_;
  std::deque<InputMessage> queued_messages_;
};

// A machine in the boxed form that operation actions hold: one operation, `handle_message`.
template <class In, class Out, class Final, class Error = StateMachineError>
class OperationStateMachine {
 public:
  using Result = std::expected<StateMachineOutput<Out, Final>, Error>;

  template <StateMachineState S>
  static OperationStateMachine make(S initial) {
    struct Impl : Concept {
      StateMachine<S> machine;
      explicit Impl(S s) : machine(std::move(s)) {}
      Result handle_message(In m) override { return machine.handle_message(std::move(m)); }
    };
    return OperationStateMachine(std::make_unique<Impl>(std::move(initial)));
  }

  // A machine whose answers are converted before they reach the caller: `convert` takes the
  // wrapper's result and gives this box's result.
  template <StateMachineState S, class Convert>
  static OperationStateMachine make_converted(S initial, Convert convert) {
    struct Impl : Concept {
      StateMachine<S> machine;
      Convert convert;
      Impl(S s, Convert c) : machine(std::move(s)), convert(std::move(c)) {}
      Result handle_message(In m) override { return convert(machine.handle_message(std::move(m))); }
    };
    return OperationStateMachine(std::make_unique<Impl>(std::move(initial), std::move(convert)));
  }

  Result handle_message(In message) {
    if (!impl_) return std::unexpected(Error(StateMachineError::state_unavailable("state is uninitialized")));
    return impl_->handle_message(std::move(message));
  }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual Result handle_message(In) = 0;
  };
  explicit OperationStateMachine(std::unique_ptr<Concept> c) : impl_(std::move(c)) {}
  std::unique_ptr<Concept> impl_;
};

}  // namespace state_machine
