// The error value of the program model and of program validation.
//
// An error is made from a message and may be wrapped in context texts as it travels up, each
// wrapper keeping the error it wraps as its cause. `outermost()` is the last context added (the
// message when none was); `display()` is the whole chain, outermost first, joined by ": ", so an
// error without context displays exactly its message.
//
// Plain value: copyable, and safe to read from several threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace compiler_backend {

class Error {
 public:
  explicit Error(std::string message) { texts_.push_back(std::move(message)); }

  // This error wrapped in `text`; the wrapped error stays reachable through `cause()`.
  Error context(std::string text) const& {
    Error e(*this);
    e.texts_.push_back(std::move(text));
    return e;
  }
  Error context(std::string text) && {
    texts_.push_back(std::move(text));
    return std::move(*this);
  }

  // The innermost text: the message the error was made from.
  const std::string& message() const noexcept { return texts_.front(); }
  // The outermost text: the last context added, else the message.
  const std::string& outermost() const noexcept { return texts_.back(); }
  // The error this one wraps; none for an error without context.
  std::optional<Error> cause() const;

  // Every text, outermost first, joined by ": ".
  std::string display() const;
  // `Error { context: [...], message: "..." }` with the texts quoted.
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error() = default;
  // texts_[0] is the message; later entries are contexts, innermost first.
  std::vector<std::string> texts_;
};

}  // namespace compiler_backend
