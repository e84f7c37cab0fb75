// The failure of encoding user secrets into field elements, and of turning particle trees into
// their wire form.
//
// Variants in wire order: 0 `PrimeTooSmall`, 1 `OutOfBounds`, 2 `SecretBranchNotFound`,
// 3 `Unimplemented` (an `UnimplementedError`), 4 `TransformVariableError` (an
// `EncodeVariableError`), 5 `Type` (a `TypeError`). It leaves the process inside the errors of the
// store, update and compute operations, so it has a wire form: the variant index, then the payload
// in its own form; reading back gives an equal value, and an index of 6 or more fails with
// "... expected variant index 0 <= i < 6".
//
// Texts never carry a secret's value: an `Unimplemented` text names a value only through its debug
// form, which hides every secret payload. Plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/types/type_error.hpp"
#include "basic_types/types/unimplemented_error.hpp"
#include "math/modular/modular.hpp"
#include "variables/errors/encode_variable_error.hpp"

namespace variables {

class EncodingError {
 public:
  struct PrimeTooSmall {
    friend bool operator==(const PrimeTooSmall&, const PrimeTooSmall&) = default;
  };
  struct OutOfBounds {
    friend bool operator==(const OutOfBounds&, const OutOfBounds&) = default;
  };
  struct SecretBranchNotFound {
    friend bool operator==(const SecretBranchNotFound&, const SecretBranchNotFound&) = default;
  };
  using Variant = std::variant<PrimeTooSmall, OutOfBounds, SecretBranchNotFound, basic_types::UnimplementedError,
                               EncodeVariableError, basic_types::TypeError>;

  EncodingError() = default;                                                                      // PrimeTooSmall
  EncodingError(PrimeTooSmall e) : v_(e) {}                                                       // NOLINT
  EncodingError(OutOfBounds e) : v_(e) {}                                                         // NOLINT
  EncodingError(SecretBranchNotFound e) : v_(e) {}                                                // NOLINT
  EncodingError(basic_types::UnimplementedError e) : v_(std::in_place_index<3>, std::move(e)) {}  // NOLINT
  EncodingError(EncodeVariableError e) : v_(std::in_place_index<4>, std::move(e)) {}              // NOLINT
  EncodingError(basic_types::TypeError e) : v_(std::in_place_index<5>, e) {}                      // NOLINT
  // The range failure of a big-integer or byte conversion into a field element.
  EncodingError(math::ConversionError) : v_(PrimeTooSmall{}) {}  // NOLINT

  static EncodingError prime_too_small() { return PrimeTooSmall{}; }
  static EncodingError out_of_bounds() { return OutOfBounds{}; }
  static EncodingError secret_branch_not_found() { return SecretBranchNotFound{}; }

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  // "supplied integer secret is too big", "out of bounds", "secret for a tuple's branch not found",
  // "not implemented: <text> is unimplemented", the walker's text alone, "type error: <text>".
  std::string display() const;
  // The variant name, then the payload's debug form in parentheses for variants 3 to 5.
  std::string debug() const;
  // The `UnimplementedError` or `TypeError` text for variants 3 and 5; none otherwise.
  std::optional<std::string> cause() const;

  friend bool operator==(const EncodingError&, const EncodingError&) = default;

  template <class W>
  void serde_write(W& w) const {
    w.write(v_);
  }
  template <class R>
  void serde_read(R& r) {
    Variant read;
    r.read(read);
    if (r.ok()) v_ = std::move(read);
  }

 private:
  Variant v_;
};

}  // namespace variables
