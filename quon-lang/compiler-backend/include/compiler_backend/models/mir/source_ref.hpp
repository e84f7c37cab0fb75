// A place in a program's source text, and the debug-text helpers shared by the program records.
#pragma once

#include "basic_types/types/debug_text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "compiler_backend/models/mir/stored_form.hpp"

namespace compiler_backend::models::mir {

// An instruction identifier: keys the instruction maps, names operations and functions.
using InstructionId = std::int64_t;

// Where a declaration or operation stands in its source file. The three numbers are carried from
// the program file to the nodes unchanged and never interpreted here.
struct SourceRef {
  std::string file;
  std::uint32_t lineno = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;

  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, file, lineno, offset, length);
  }

  // `SourceRef { file: "m", lineno: 1, offset: 0, length: 1 }`.
  std::string debug() const;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

// `text` between double quotation marks, escaped as every debug text of the system escapes it.
inline std::string debug_quote(std::string_view text) { return basic_types::debug_quoted(text); }

}  // namespace compiler_backend::models::mir
