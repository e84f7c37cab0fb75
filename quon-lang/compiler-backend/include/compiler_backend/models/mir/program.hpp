// A compiled program: `ProgramMIR` and the declaration records it is made of.
//
// A program owns everything in it by value; its parts refer to one another only by instruction
// identifier (operations, functions) or by name (parties). It is built once, by decoding a program
// file (`ProgramMIR::try_decode`), then read, looked up in, copied (deeply, by the copy
// constructor) and written again (`ProgramMIR::encode`).
//
// Instruction maps are ordered by identifier, so that writing a program is deterministic (maps in
// ascending key order) and every walk over them visits operations in one fixed order. The
// source-file map is ordered by the bytes of its keys.
//
// Plain values: safe to move between threads and to read from several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler_backend/error.hpp"
#include "compiler_backend/models/mir/operations.hpp"
#include "compiler_backend/models/mir/source_ref.hpp"
#include "compiler_backend/models/mir/stored_form.hpp"

namespace compiler_backend::models::mir {

using InstructionMap = std::map<InstructionId, Operation>;

struct Party {
  std::string name;
  SourceRef source_ref;

  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, name, source_ref);
  }
};

struct Input {
  QuonType type;
  // The name of the party that provides the input (not checked against `parties`).
  std::string party;
  std::string name;
  std::string doc;
  SourceRef source_ref;

  const QuonType& output_type() const { return type; }
  const SourceRef& position() const { return source_ref; }
  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, type, party, name, doc, source_ref);
  }
};

struct Literal {
  std::string name;
  std::string value;
  QuonType type;

  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, name, value, type);
  }
};

struct Output {
  std::string name;
  // The operation of the program's `instructions` whose result is the output.
  InstructionId instruction_id = 0;
  std::string party;
  QuonType type;
  SourceRef source_ref;

  const QuonType& output_type() const { return type; }
  const SourceRef& position() const { return source_ref; }
  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, name, instruction_id, party, type, source_ref);
  }
};

struct QuonFunctionArg {
  std::string name;
  QuonType type;
  SourceRef source_ref;

  const QuonType& output_type() const { return type; }
  const SourceRef& position() const { return source_ref; }
  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, name, type, source_ref);
  }
};

struct QuonFunction {
  InstructionId id = 0;
  std::vector<QuonFunctionArg> args;
  // The function's name, as messages about it show it.
  std::string function;
  // The function's body; the program's lookup never searches it.
  InstructionMap instructions;
  InstructionId return_instruction_id = 0;
  QuonType return_type;
  SourceRef source_ref;

  const QuonType& output_type() const { return return_type; }
  const SourceRef& position() const { return source_ref; }
  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, id, args, function, instructions, return_instruction_id, return_type, source_ref);
  }
};

struct ProgramMIR {
  std::vector<QuonFunction> functions;
  std::vector<Party> parties;
  std::vector<Input> inputs;
  std::vector<Literal> literals;
  std::vector<Output> outputs;
  InstructionMap instructions;
  std::map<std::string, std::string> source_files;

  // Decodes a whole program file: one program in the stored form from the first byte; bytes after
  // it are ignored. On failure the error displays exactly the decoder's text ("io error: unexpected
  // end of file", "invalid value: integer `31`, expected variant index 0 <= i < 31", ...) and
  // nothing of the partly read program survives. Refuses a repeated instruction identifier in one
  // map, an operation stored under a key other than its own `id`, and two functions with one `id`.
  // Pure: any thread, any number of calls at once; the result shares nothing with `bytes`.
  static std::expected<ProgramMIR, Error> try_decode(std::span<const std::uint8_t> bytes);

  // The stored form of the program: the same bytes for the same program, every time (maps in
  // ascending key order). Sized by a counting pass and written into one allocation. Fails only if
  // the encoder itself fails, which no program of this model makes it do.
  std::expected<std::vector<std::uint8_t>, Error> encode() const;

  // The operation stored under `id` in the program's own `instructions` (never a function's), or
  // the error "program doesn't contain any instruction with id {id}". The reference lives as long
  // as the program is neither changed nor destroyed.
  std::expected<std::reference_wrapper<const Operation>, Error> operation(InstructionId id) const;

  // The first function of `functions` whose `id` is `id`; null when there is none.
  const QuonFunction* function(InstructionId id) const;

  template <class Ar>
  void fields(Ar& ar) {
    stored_form::fields(ar, functions, parties, inputs, literals, outputs, instructions, source_files);
    if constexpr (Ar::is_reader) refuse_repeated_function_ids(ar);
  }

 private:
  template <class R>
  void refuse_repeated_function_ids(R& r) const {
    if (!r.ok()) return;
    if (auto repeated = repeated_function_id()) {
      r.fail(serde::Error::custom(fmt::format("function id {} is repeated", *repeated)));
    }
  }
  std::optional<InstructionId> repeated_function_id() const;
};

}  // namespace compiler_backend::models::mir
