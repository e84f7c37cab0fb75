// The one error of every operation state machine and of every state's message handler.
//
// Variants in order: 0 `Finished` ("final state"), 1 `StateIsNotCompleted` ("state is not
// completed"), 2 `UnexpectedError`, wrapping a general error whose text is the display (no
// prefix) and whose causes are the chain below it. The debug form is the variant name (with the
// wrapped error for `UnexpectedError`). Texts name failures, never secret values.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace state_machine {

// A text with an optional chain of causes; its display is the outermost text alone.
struct GeneralError {
  std::string text;
  std::vector<std::string> causes;  // outermost first

  std::string display() const { return text; }
  std::string debug() const {
    std::string out = "GeneralError(\"" + text + "\"";
    for (const auto& c : causes) out += ", caused by \"" + c + "\"";
    return out + ")";
  }
  // This error wrapped in a new one with `outer` as its text.
  GeneralError context(std::string outer) const {
    GeneralError e{std::move(outer), {text}};
    e.causes.insert(e.causes.end(), causes.begin(), causes.end());
    return e;
  }
  friend bool operator==(const GeneralError&, const GeneralError&) = default;
};

class StateMachineError {
 public:
  enum class Kind { Finished = 0, StateIsNotCompleted = 1, UnexpectedError = 2 };

  static StateMachineError finished() { return StateMachineError(Kind::Finished, {}); }
  static StateMachineError state_is_not_completed() { return StateMachineError(Kind::StateIsNotCompleted, {}); }
  static StateMachineError unexpected(GeneralError e) { return StateMachineError(Kind::UnexpectedError, std::move(e)); }
  // The failure of taking the state, with the slot's reason ("state is taken", ...).
  static StateMachineError state_unavailable(std::string_view reason) {
    return unexpected(GeneralError{"state unavailable: " + std::string(reason), {}});
  }
  // A state that is in no situation to take the message.
  static StateMachineError invalid_state() { return unexpected(GeneralError{"invalid state has been reached", {}}); }

  Kind kind() const noexcept { return kind_; }
  const GeneralError& error() const noexcept { return error_; }
  const std::vector<std::string>& causes() const noexcept { return error_.causes; }

  std::string display() const {
    switch (kind_) {
      case Kind::Finished:
        return "final state";
      case Kind::StateIsNotCompleted:
        return "state is not completed";
      case Kind::UnexpectedError:
        return error_.display();
    }
    return {};
  }
  std::string debug() const {
    switch (kind_) {
      case Kind::Finished:
        return "Finished";
      case Kind::StateIsNotCompleted:
        return "StateIsNotCompleted";
      case Kind::UnexpectedError:
        return "UnexpectedError(" + error_.debug() + ")";
    }
    return {};
  }
  friend bool operator==(const StateMachineError&, const StateMachineError&) = default;

 private:
  StateMachineError(Kind k, GeneralError e) : kind_(k), error_(std::move(e)) {}
  Kind kind_;
  GeneralError error_;
};

}  // namespace state_machine
