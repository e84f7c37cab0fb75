// The failure of reconstructing the blinding factors of one secret reference.
//
// Variants in order: 0 `Recovery` (the sharer's `SecretSharerError`, shown as "recovery: " and its
// text), 1 `Decoding` (a `ModularDecodingError`, shown as "decoding: " and its text). Only ever
// shown through its display text. Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "math/modular/decoding.hpp"
#include "shamir/errors.hpp"

namespace variables {

class ReconstructBlindingFactorsError {
 public:
  using Variant = std::variant<shamir::SecretSharerError, math::ModularDecodingError>;

  ReconstructBlindingFactorsError(shamir::SecretSharerError e) : v_(std::move(e)) {}   // NOLINT
  ReconstructBlindingFactorsError(math::ModularDecodingError e) : v_(std::move(e)) {}  // NOLINT

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const ReconstructBlindingFactorsError&, const ReconstructBlindingFactorsError&) = default;

 private:
  Variant v_;
};

}  // namespace variables
