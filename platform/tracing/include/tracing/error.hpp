// The failure of the tracer set-up: a message and, where it wraps a lower failure, that failure's
// text as its cause. `display()` is the message alone.
#pragma once

#include <optional>
#include <string>

namespace tracing {

class TracingError {
 public:
  explicit TracingError(std::string message, std::optional<std::string> cause = std::nullopt)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  const std::string& display() const { return message_; }
  const std::optional<std::string>& cause() const { return cause_; }
  std::string debug() const {
    return "TracingError(" + message_ + (cause_ ? ", cause: " + *cause_ : std::string()) + ")";
  }

 private:
  std::string message_;
  std::optional<std::string> cause_;
};

}  // namespace tracing
