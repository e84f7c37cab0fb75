/*
 * Renders and unwraps an error held as a list of texts, root message first and outermost context
 * last, so display and debug read it backwards and cause drops the last text.
 */
#include "compiler_backend/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace compiler_backend {

std::optional<Error> Error::cause() const {
  if (texts_.size() < 2) return std::nullopt;
  Error inner;
  inner.texts_.assign(texts_.begin(), texts_.end() - 1);
  return inner;
}

std::string Error::display() const {
  std::string out;
  // Texts a, b, c come out as "c: b: a".
  for (auto it = texts_.rbegin(); it != texts_.rend(); ++it) {
    if (!out.empty()) out += ": ";
    out += *it;
  }
  return out;
}

std::string Error::debug() const {
  std::vector<std::string> contexts(texts_.rbegin(), texts_.rend() - 1);
  return fmt::format("Error {{ context: {}, message: {:?} }}", contexts, texts_.front());
}

}  // namespace compiler_backend
