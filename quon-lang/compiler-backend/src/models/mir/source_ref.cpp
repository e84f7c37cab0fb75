#include "compiler_backend/models/mir/source_ref.hpp"

#include <fmt/format.h>

namespace compiler_backend::models::mir {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string SourceRef::debug() const {
  return fmt::format("SourceRef {{ file: {}, lineno: {}, offset: {}, length: {} }}", debug_quote(file), lineno, offset,
                     length);
}

}  // namespace compiler_backend::models::mir
