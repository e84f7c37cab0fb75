// The failure of masking encoded secrets into particles and of unmasking particles.
//
// Variants in order: 0 `MaskCountMismatch`, 1 `MaskNotFound`, 2 `Arithmetic` (a `DivByZero`),
// 3 `Decoding` (a `ModularDecodingError`), 4 `Unimplemented` (an `UnimplementedError`), 5 `Type`
// (a `TypeError`). Only ever shown through its display text. Plain value; no text carries a
// secret, a factor or a particle.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/types/type_error.hpp"
#include "basic_types/types/unimplemented_error.hpp"
#include "math/fields/errors.hpp"
#include "math/modular/decoding.hpp"

namespace variables {

class MaskError {
 public:
  struct MaskCountMismatch {
    friend bool operator==(const MaskCountMismatch&, const MaskCountMismatch&) = default;
  };
  struct MaskNotFound {
    friend bool operator==(const MaskNotFound&, const MaskNotFound&) = default;
  };
  using Variant = std::variant<MaskCountMismatch, MaskNotFound, math::DivByZero, math::ModularDecodingError,
                               basic_types::UnimplementedError, basic_types::TypeError>;

  MaskError(MaskCountMismatch e) : v_(e) {}                                                   // NOLINT
  MaskError(MaskNotFound e) : v_(e) {}                                                        // NOLINT
  MaskError(math::DivByZero e) : v_(e) {}                                                     // NOLINT
  MaskError(math::ModularDecodingError e) : v_(std::move(e)) {}                               // NOLINT
  MaskError(basic_types::UnimplementedError e) : v_(std::in_place_index<4>, std::move(e)) {}  // NOLINT
  MaskError(basic_types::TypeError e) : v_(std::in_place_index<5>, e) {}                      // NOLINT

  static MaskError mask_count_mismatch() { return MaskCountMismatch{}; }
  static MaskError mask_not_found() { return MaskNotFound{}; }

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  // "the number of masks doesn't match the chunk count", "mask not found", "arithmetic error: ...",
  // "decoding: ...", "not implemented: ...", "type error: ...".
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const MaskError&, const MaskError&) = default;

 private:
  Variant v_;
};

}  // namespace variables
