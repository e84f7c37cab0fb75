// libFuzzer target: reading a program file must never crash, whatever the bytes, and a program
// that reads back must write the same bytes again and validate without crashing.
#include <cstddef>
#include <cstdint>
#include <span>

#include "compiler_backend/models/mir/program.hpp"
#include "compiler_backend/validators/mir.hpp"

using compiler_backend::models::mir::ProgramMIR;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto program = ProgramMIR::try_decode(std::span<const std::uint8_t>(data, size));
  if (!program) return 0;
  auto bytes = program->encode();
  if (!bytes) __builtin_trap();
  auto again = ProgramMIR::try_decode(*bytes);
  if (!again) __builtin_trap();
  auto rewritten = again->encode();
  if (!rewritten || *rewritten != *bytes) __builtin_trap();
  (void)compiler_backend::validators::mir::validate_program(*program);
  return 0;
}
