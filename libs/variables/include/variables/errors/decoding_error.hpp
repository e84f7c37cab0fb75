// The failure of decoding encoded secrets into user values, and particle trees from their wire
// form. Never leaves the process.
//
// Variants in order: 0 `Unsupported`, 1 `FromBigIntError`, 2 `FromUtf8Error`, 3 `ModularDecoding`
// (the `ModularDecodingError` it was made from is dropped), 4 `OutOfBounds`, 5 `Unimplemented`
// (an `UnimplementedError`), 6 `TransformVariableError` (an `EncodeVariableError`), 7 `Type` (a
// `TypeError`). Plain value; texts never carry a secret's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/types/type_error.hpp"
#include "basic_types/types/unimplemented_error.hpp"
#include "math/modular/decoding.hpp"
#include "variables/errors/encode_variable_error.hpp"

namespace variables {

class DecodingError {
 public:
  struct Unsupported {
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct FromBigIntError {
    friend bool operator==(const FromBigIntError&, const FromBigIntError&) = default;
  };
  struct FromUtf8Error {
    friend bool operator==(const FromUtf8Error&, const FromUtf8Error&) = default;
  };
  struct ModularDecoding {
    friend bool operator==(const ModularDecoding&, const ModularDecoding&) = default;
  };
  struct OutOfBounds {
    friend bool operator==(const OutOfBounds&, const OutOfBounds&) = default;
  };
  using Variant = std::variant<Unsupported, FromBigIntError, FromUtf8Error, ModularDecoding, OutOfBounds,
                               basic_types::UnimplementedError, EncodeVariableError, basic_types::TypeError>;

  DecodingError(Unsupported e) : v_(e) {}                                                         // NOLINT
  DecodingError(FromBigIntError e) : v_(e) {}                                                     // NOLINT
  DecodingError(FromUtf8Error e) : v_(e) {}                                                       // NOLINT
  DecodingError(ModularDecoding e) : v_(e) {}                                                     // NOLINT
  DecodingError(OutOfBounds e) : v_(e) {}                                                         // NOLINT
  DecodingError(math::ModularDecodingError) : v_(ModularDecoding{}) {}                            // NOLINT
  DecodingError(basic_types::UnimplementedError e) : v_(std::in_place_index<5>, std::move(e)) {}  // NOLINT
  DecodingError(EncodeVariableError e) : v_(std::in_place_index<6>, std::move(e)) {}              // NOLINT
  DecodingError(basic_types::TypeError e) : v_(std::in_place_index<7>, e) {}                      // NOLINT

  static DecodingError modular_decoding() { return ModularDecoding{}; }
  static DecodingError out_of_bounds() { return OutOfBounds{}; }

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  // "unsupported decoding", "bigint error decoding a biguint", "utf8 error decoding a string",
  // "modular number decoding failed", "out of bounds", "not implemented: <text> is unimplemented",
  // the walker's text alone, "type error: <text>".
  std::string display() const;
  std::string debug() const;
  // The `UnimplementedError` or `TypeError` text for variants 5 and 7; none otherwise.
  std::optional<std::string> cause() const;

  friend bool operator==(const DecodingError&, const DecodingError&) = default;

 private:
  Variant v_;
};

}  // namespace variables
