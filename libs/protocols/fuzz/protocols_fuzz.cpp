// Coverage-guided fuzzing of the decoders of every message a node may send inside compute and
// preprocessing messages. The first input byte picks the type, the rest is the body. For every
// body that decodes, the value must re-encode (size pass equal to write pass) into bytes that
// decode to the same value; anything else, or any sanitizer report, is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "execution_engine/vm/state.hpp"
#include "protocols/all.hpp"
#include "serde/serde.hpp"

namespace {

template <class Format, class T>
void check(std::span<const std::uint8_t> body) {
  std::size_t consumed = 0;
  auto value = serde::decode<Format, T>(body, &consumed);
  if (!value) return;
  if (consumed > body.size()) __builtin_trap();
  auto encoded = serde::encode<Format>(*value);
  if (!encoded) __builtin_trap();
  auto size = serde::encoded_size<Format>(*value);
  if (!size || *size != encoded->size()) __builtin_trap();
  auto again = serde::decode<Format, T>(*encoded);
  if (!again || !(*again == *value)) __builtin_trap();
  if (value->debug().empty()) __builtin_trap();
}

template <class... T>
struct TypeList {};

using Compact =
    TypeList<execution_engine::vm::VmStateMessage, protocols::LambdaStateMessage, protocols::AlphaStateMessage,
             protocols::PrepCompareStateMessage, protocols::PrepDivisionIntegerSecretStateMessage,
             protocols::PrepModuloStateMessage, protocols::PrepShareToParticleStateMessage,
             protocols::PrepPublicOutputEqualityStateMessage, protocols::PrepPrivateOutputEqualityStateMessage,
             protocols::PrepTruncPrStateMessage, protocols::PrepModulo2mStateMessage,
             execution_engine::jit_compiler::SecretReferenceIdentifier>;
constexpr std::size_t compact_count = 12;

template <class... T>
void dispatch(TypeList<T...>, std::size_t which, std::span<const std::uint8_t> body) {
  std::size_t i = 0;
  ((i++ == which ? check<serde::Compact, T>(body) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t which = data[0] % (compact_count + 1);
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  if (which < compact_count) {
    dispatch(Compact{}, which, body);
  } else {
    check<serde::Fixed, execution_engine::jit_compiler::SecretReferenceIdentifier>(body);
  }
  return 0;
}
