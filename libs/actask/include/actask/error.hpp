// Errors of the actor framework.
//
// `GeneralError` is the error value that hooks, handlers and requests report: a message and an
// optional chain of causes. Its display text is its own message only. Every type here is a plain
// value with `display()` and `debug()`; nothing is thrown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/display.hpp"

namespace actask {

class GeneralError {
 public:
  explicit GeneralError(std::string message, std::shared_ptr<const GeneralError> cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  // Wraps any displayable error as a general error with the same text.
  template <core::Displayable E>
  static GeneralError from(const E& e) {
    return GeneralError(e.display());
  }
  // A new error with `message` whose cause is `cause`.
  static GeneralError wrap(std::string message, GeneralError cause) {
    return GeneralError(std::move(message), std::make_shared<const GeneralError>(std::move(cause)));
  }

  const std::string& display() const { return message_; }
  std::string debug() const {
    return cause_ ? fmt::format("GeneralError({:?}, cause: {})", message_, cause_->debug())
                  : fmt::format("GeneralError({:?})", message_);
  }
  // The first cause below this error's own message, if any.
  const GeneralError* source() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const GeneralError> cause_;
};

// The error type of a task whose hooks and handlers cannot fail: it has no values.
struct Never {
  Never() = delete;
  std::string display() const { return {}; }
};

// The failure of a send or stop request through a task's handle.
class TaskSenderError {
 public:
  static TaskSenderError empty() { return TaskSenderError(); }
  static TaskSenderError err(GeneralError e) { return TaskSenderError(std::move(e)); }

  bool is_empty() const { return !inner_.has_value(); }
  const GeneralError* inner() const { return inner_ ? &*inner_ : nullptr; }
  std::string display() const { return inner_ ? inner_->display() : "empty"; }
  std::string debug() const { return inner_ ? "Err(" + inner_->debug() + ")" : "Empty"; }
  // The wrapped value's own cause; the wrapped value itself is never reported as a source.
  const GeneralError* source() const { return inner_ ? inner_->source() : nullptr; }

 private:
  TaskSenderError() = default;
  explicit TaskSenderError(GeneralError e) : inner_(std::move(e)) {}
  std::optional<GeneralError> inner_;
};

// The plain and periodic run loops' own error; never produced.
struct RunnerError {
  std::string display() const { return "runner error"; }
};
// The error-channel run loop's own error.
struct ErrorChannelClosed {
  std::string display() const { return "error channel is closed"; }
};

// What ended one run of a task. `E` is the task's error type, `RE` its run loop's.
template <class E, class RE = RunnerError>
class TaskRunnerError {
 public:
  struct Start {
    E error;
  };
  struct HandlingMessage {
    E error;
    std::string_view message;  // full type name of the message, or "run_interval"
  };
  struct Stop {
    E error;
  };
  struct StatusChannelClosed {};
  struct Running {
    RE error;
  };
  using Variant = std::variant<Start, HandlingMessage, Stop, StatusChannelClosed, Running>;

  TaskRunnerError(Variant v) : v_(std::move(v)) {}  // NOLINT: implicit from a variant
  const Variant& variant() const { return v_; }

  std::string display() const {
    return std::visit(
        [](const auto& x) -> std::string {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, Start>) return fmt::format("start error: {}", x.error.display());
          if constexpr (std::is_same_v<X, HandlingMessage>)
            return fmt::format("running error handling message {}: {}", x.message, x.error.display());
          if constexpr (std::is_same_v<X, Stop>) return fmt::format("stop error: {}", x.error.display());
          if constexpr (std::is_same_v<X, StatusChannelClosed>) return "status channel closed";
          if constexpr (std::is_same_v<X, Running>) return fmt::format("running error: {}", x.error.display());
        },
        v_);
  }

 private:
  Variant v_;
};

}  // namespace actask
