// Failures of decoding wire numbers, and of requiring a safe-prime modulus tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace math
