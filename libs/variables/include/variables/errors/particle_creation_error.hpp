// The failure of creating the particles of a set of secrets from the parties' blinding-factor
// shares.
//
// Variants in order:
//   0 `ReconstructBlindingFactors` "failed to reconstruct blinding factors: <cause>"
//   1 `MaskSecret` "failed to mask secret: <cause>"
//   2 `InputBlindingFactorsNotFound` "failed to find input blinding factors: <input name>"
//     (shares arrived for a reference whose secret is not among those to mask)
//   3 `BlindingFactorsMissing` "missing blinding factors for secret: <input name>"
//     (a secret for which no party sent shares, or shares for only some of its elements)
//   4 `BlindingFactorOffsets` "blinding factor offsets do not match the elements of secret: <input name>"
//     (the offsets of a secret's references are not 0, 1, ..., n − 1 for its n elements)
//   5 `DuplicatePartyShares` "duplicate blinding factor shares from party <base58>"
//     (one party answered twice)
// The texts carry names and party identifiers, never a share, a factor or a secret. Plain value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "basic_types/party.hpp"
#include "variables/errors/mask_error.hpp"
#include "variables/errors/reconstruct_blinding_factors_error.hpp"

namespace variables {

class ParticleCreationError {
 public:
  struct InputBlindingFactorsNotFound {
    std::string input_name;
    friend bool operator==(const InputBlindingFactorsNotFound&, const InputBlindingFactorsNotFound&) = default;
  };
  struct BlindingFactorsMissing {
    std::string input_name;
    friend bool operator==(const BlindingFactorsMissing&, const BlindingFactorsMissing&) = default;
  };
  struct BlindingFactorOffsets {
    std::string input_name;
    friend bool operator==(const BlindingFactorOffsets&, const BlindingFactorOffsets&) = default;
  };
  struct DuplicatePartyShares {
    basic_types::PartyId party;
    friend bool operator==(const DuplicatePartyShares&, const DuplicatePartyShares&) = default;
  };
  using Variant = std::variant<ReconstructBlindingFactorsError, MaskError, InputBlindingFactorsNotFound,
                               BlindingFactorsMissing, BlindingFactorOffsets, DuplicatePartyShares>;

  ParticleCreationError(ReconstructBlindingFactorsError e) : v_(std::move(e)) {}  // NOLINT
  ParticleCreationError(MaskError e) : v_(std::move(e)) {}                        // NOLINT
  ParticleCreationError(InputBlindingFactorsNotFound e) : v_(std::move(e)) {}     // NOLINT
  ParticleCreationError(BlindingFactorsMissing e) : v_(std::move(e)) {}           // NOLINT
  ParticleCreationError(BlindingFactorOffsets e) : v_(std::move(e)) {}            // NOLINT
  ParticleCreationError(DuplicatePartyShares e) : v_(std::move(e)) {}             // NOLINT

  std::size_t index() const noexcept { return v_.index(); }
  const Variant& variant() const noexcept { return v_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const ParticleCreationError&, const ParticleCreationError&) = default;

 private:
  Variant v_;
};

}  // namespace variables
