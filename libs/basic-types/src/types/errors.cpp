/*
 * Builds the readable and debug texts of the two error types; free text is quoted with its control
 * characters escaped, so a line break in it cannot split the debug text.
 */
#include <fmt/format.h>

#include "basic_types/types/debug_text.hpp"
#include "basic_types/types/type_error.hpp"
#include "basic_types/types/unimplemented_error.hpp"

namespace basic_types {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string TypeError::display() const {
  return kind_ == NonEmptyVecOnly ? "only a non-empty vector is allowed"
                                  : "only a vector with homogeneous types (same type variant) is allowed";
}

std::string TypeError::debug() const { return kind_ == NonEmptyVecOnly ? "NonEmptyVecOnly" : "HomogeneousVecOnly"; }

std::string UnimplementedError::debug() const { return "UnimplementedError(" + debug_quoted(text) + ")"; }

}  // namespace basic_types
