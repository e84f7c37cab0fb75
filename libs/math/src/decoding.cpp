/*
 * Turns an encoded modular number whose modulus is known only at run time into a signed BigInt,
 * and renders the errors of that decoding as text. The switch on the tag picks a compile-time
 * modulus type, and one shared template does the decoding for it. Errors travel back as values in
 * std::expected.
 */
#include "math/modular/decoding.hpp"

namespace math {

std::string ModularDecodingError::display() const {
  switch (kind_) {
    case Kind::ModuloMismatch:
      return "modulo mismatch";
    case Kind::ValueLength:
      return "invalid value length";
    case Kind::Unimplemented:
      return "not implemented: " + what_;
  }
  return "modular decoding error";
}

// Only Unimplemented carries its text; quotes and backslashes in it gain a backslash, so a"b gives
// Unimplemented("a\"b").
std::string ModularDecodingError::debug() const {
  switch (kind_) {
    case Kind::ModuloMismatch:
      return "ModuloMismatch";
    case Kind::ValueLength:
      return "ValueLength";
    case Kind::Unimplemented: {
      std::string quoted = "\"";
      for (char c : what_) {
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
      }
      return "Unimplemented(" + quoted + "\")";
    }
  }
  return "ModularDecodingError";
}

// Returns a copy of the text for Unimplemented, even when it is empty; other kinds give nullopt.
std::optional<std::string> ModularDecodingError::cause() const {
  if (kind_ == Kind::Unimplemented) return what_;
  return std::nullopt;
}

namespace {

// The reader of one modulus type: decode into it, then take the signed view.
template <class M>
std::expected<BigInt, ModularDecodingError> read_signed(const EncodedModularNumber& encoded) {
  auto number = encoded.decode<M>();
  // The decoding error passes on unchanged, and number is dereferenced only after this check.
  if (!number) return std::unexpected(number.error());
  return number->to_bigint();
}

}  // namespace

// Each case must name the type matching its tag, since the compiler accepts any pairing.
std::expected<BigInt, ModularDecodingError> dispatch(const EncodedModularNumber& encoded) {
  switch (encoded.modulo) {
    case EncodedModulo::U64SafePrime:
      return read_signed<U64SafePrime>(encoded);
    case EncodedModulo::U64SophiePrime:
      return read_signed<U64SophiePrime>(encoded);
    case EncodedModulo::U64SemiPrime:
      return read_signed<U64SemiPrime>(encoded);
    case EncodedModulo::U128SafePrime:
      return read_signed<U128SafePrime>(encoded);
    case EncodedModulo::U128SophiePrime:
      return read_signed<U128SophiePrime>(encoded);
    case EncodedModulo::U128SemiPrime:
      return read_signed<U128SemiPrime>(encoded);
    case EncodedModulo::U256SafePrime:
      return read_signed<U256SafePrime>(encoded);
    case EncodedModulo::U256SophiePrime:
      return read_signed<U256SophiePrime>(encoded);
    case EncodedModulo::U256SemiPrime:
      return read_signed<U256SemiPrime>(encoded);
  }
  // Reached when the tag equals none of the cases, such as an out-of-range integer cast to the
  // enum.
  return std::unexpected(ModularDecodingError::modulo_mismatch());
}

}  // namespace math
