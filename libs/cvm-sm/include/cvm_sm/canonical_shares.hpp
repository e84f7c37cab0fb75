// Whether encoded blinding-factor shares are in the one byte form that their decoded tuples give
// back: every tuple has the tag and the value width of the prime S and a value below it (the
// GF(2^8) byte is its own form). Bytes of that form are the only ones that decode to their tuples,
// so two canonical share lists are the same bytes exactly when they decode to the same tuples. A
// machine that keeps an answer decoded can then tell a repeat of it without holding its bytes;
// an answer of any other form (which decodes to tuples that other bytes give too) is kept as
// received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "math/modular/modulos.hpp"
#include "math/modular/packed_encoding.hpp"
#include "math/modular/uint.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace cvm_sm {

template <math::SophiePrimeModulus S>
bool canonical_shares(const math::PackedRingTuples& t) {
  constexpr std::size_t width = 8 * S::limbs;
  const auto below = [](const std::uint8_t* value) {
    return math::Uint<S::limbs>::from_le_bytes(std::span<const std::uint8_t, width>(value, width)) < S::modulus;
  };
  if (t.empty()) return true;
  bool all = true;
  if (!t.packed()) {
    for (std::size_t i = 0; i < t.size() && all; ++i) {
      const auto r = t[i];
      all = r.prime_element.modulo == S::tag && r.prime_element.value.size() == width &&
            below(r.prime_element.value.data());
    }
    return all;
  }
  if (t.modulo() != S::tag || t.width() != width) return false;
  // Every value is read whatever the others hold.
  const std::uint8_t* value = t.values().data();
  for (std::size_t i = 0; i < t.size(); ++i, value += width) all &= below(value);
  return all;
}

template <math::SophiePrimeModulus S>
bool canonical_shares(const variables::EncodedBlindingFactorShares& shares) {
  return canonical_shares<S>(shares.shares);
}

}  // namespace cvm_sm
