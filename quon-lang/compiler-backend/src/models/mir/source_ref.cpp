/*
 * Writes a source position as debug text, quoting the file name but not the numbers.
 */
#include "compiler_backend/models/mir/source_ref.hpp"

#include <fmt/format.h>

namespace compiler_backend::models::mir {

std::string SourceRef::debug() const {
  return fmt::format("SourceRef {{ file: {}, lineno: {}, offset: {}, length: {} }}", debug_quote(file), lineno, offset,
                     length);
}

}  // namespace compiler_backend::models::mir
