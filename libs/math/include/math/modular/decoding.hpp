// Decoding wire numbers into modular numbers, and reading a wire number of any modulus as a
// signed integer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "math/modular/bigint.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modular.hpp"

namespace math {

// Failure of turning an EncodedModularNumber into a ModularNumber.
class ModularDecodingError {
 public:
  enum class Kind : std::uint8_t { ModuloMismatch, ValueLength, Unimplemented };

  static ModularDecodingError modulo_mismatch() { return ModularDecodingError(Kind::ModuloMismatch, {}); }
  static ModularDecodingError value_length() { return ModularDecodingError(Kind::ValueLength, {}); }
  // A named unsupported case; nothing in this library produces it.
  static ModularDecodingError unimplemented(std::string what) {
    return ModularDecodingError(Kind::Unimplemented, std::move(what));
  }

  Kind kind() const { return kind_; }
  // "modulo mismatch", "invalid value length", or "not implemented: <what>".
  std::string display() const;
  // The variant name; "Unimplemented(\"<what>\")" for the third.
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const ModularDecodingError&, const ModularDecodingError&) = default;

 private:
  ModularDecodingError(Kind k, std::string what) : kind_(k), what_(std::move(what)) {}
  Kind kind_;
  std::string what_;
};

// A modulus tag that had to name one of the three safe primes named another.
struct NotSafePrime {
  std::string display() const { return "not a safe prime"; }
  std::string debug() const { return "NotSafePrime"; }
  std::optional<std::string> cause() const { return std::nullopt; }
  friend bool operator==(const NotSafePrime&, const NotSafePrime&) = default;
};

// Checks run in order: the tag, then the byte count; nothing is computed before both pass.
template <class M>
std::expected<ModularNumber<M>, ModularDecodingError> EncodedModularNumber::decode() const {
  if (modulo != M::tag) return std::unexpected(ModularDecodingError::modulo_mismatch());
  if (value.size() != 8 * M::limbs) return std::unexpected(ModularDecodingError::value_length());
  const auto bytes = std::span<const std::uint8_t, 8 * M::limbs>(value.data(), 8 * M::limbs);
  return ModularNumber<M>(Uint<M::limbs>::from_le_bytes(bytes));
}

// Reads a wire number of whatever modulus its own tag names as a signed integer (the signed view
// of the decoded number). Fails only with ValueLength, or with ModuloMismatch for a tag outside the
// nine (which the wire decoder never produces).
std::expected<BigInt, ModularDecodingError> dispatch(const EncodedModularNumber& encoded);

}  // namespace math
