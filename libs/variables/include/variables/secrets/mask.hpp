// Blinding factors and masks.
//
// A secret element x of the safe-prime field (q = 2p + 1) is masked with a blinding factor r
// (a number modulo 2p) as x · 20^(−r) mod q, and a masked element y is unmasked as y · 20^r mod q.
// Since 20^(2p) = 1 mod q, unmasking a masked element with the same factor gives it back. The
// nodes rely on this base and formula.
//
// Every operation exists per width, named by its safe prime M; P = M::SemiPrime holds the
// factors, S = M::SophiePrime the shares. Masking runs in constant time: the power of 20 is taken
// over every 4-bit window of the exponent's full width from a fixed table with a constant-time
// selection, followed by one multiplication; nothing branches on a factor or an element. The
// only branch is on the number of factors and elements, which is public.
//
// Pure functions; the power table of each width is built once, on first use, and is read-only
// afterwards (thread-safe initialisation). Intermediate factors are wiped before they are released.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "math/modular/modular.hpp"
#include "math/modular/uint.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/detail.hpp"
#include "variables/errors/mask_error.hpp"
#include "variables/errors/reconstruct_blinding_factors_error.hpp"
#include "variables/secrets/blinding_factors.hpp"

namespace variables::mask {

// Which power of 20 a factor gives: the factor itself (unmasking) or its negation modulo 2p
// (masking).
enum class ExponentRule { Plain, Negated };

namespace detail {

// 20^(k · 16^w) mod q for every 4-bit window w of the width and every k in 0..15.
template <math::SafePrimeModulus M>
class PowerTable {
 public:
  using Number = math::ModularNumber<M>;
  using Integer = typename Number::Integer;
  static constexpr std::size_t windows = 16 * M::limbs;

  static const PowerTable& instance() {
    static const PowerTable table;
    return table;
  }

  // 20^e mod q; every window of e is processed and every table entry of a window is read.
  // The windows' powers are gathered into `chains` products that do not wait for each other, so
  // that the multiplications of neighbouring windows overlap, and joined at the end.
  Number pow(const Integer& e) const {
    constexpr std::size_t chains = windows < 4 ? windows : 4;
    std::array<Number, chains> acc;
    acc.fill(Number::one());
    for (std::size_t w = 0; w < windows; ++w) {
      const std::uint64_t nibble = (e.limbs[w / 16] >> (4 * (w % 16))) & 0xf;
      const Integer chosen = select(w, nibble);
      acc[w % chains] = acc[w % chains].mul(Number::from_representation(chosen));
    }
    for (std::size_t step = 1; step < chains; step *= 2)
      for (std::size_t c = 0; c + step < chains; c += 2 * step) acc[c] = acc[c].mul(acc[c + step]);
    return acc[0];
  }

 private:
  // Two 64-bit words, so that the entries of a one-limb window are read and masked two at a time.
  using Pair = std::uint64_t __attribute__((vector_size(16)));

  // Entry `nibble` of window w, read through every word of the window's 16 entries: each entry is
  // kept under a mask that is all ones for the wanted entry and zero for the others, and the kept
  // words are or-ed together. One-limb entries go two to a pair of words, whose mask is one
  // comparison of 32-bit lanes (each 64-bit lane holds its entry's index in both halves, so both
  // halves match exactly when the index is the nibble); wider entries word by word, with the mask
  // ((k ^ nibble) − 1) >> 63 negated (the subtraction borrows into the top bit exactly when
  // k ^ nibble is 0, both being below 16), which measured faster for them.
  Integer select(std::size_t w, std::uint64_t nibble) const {
    Integer chosen{};
    if constexpr (M::limbs == 1) {
      static_assert(sizeof(table_[w]) == 16 * sizeof(std::uint64_t), "a window's entries are contiguous words");
      using Lanes = std::uint32_t __attribute__((vector_size(16)));
      const auto* row = reinterpret_cast<const unsigned char*>(&table_[w]);
      const auto n = static_cast<std::uint32_t>(nibble);
      const Lanes wanted = {n, n, n, n};
      Pair kept = {};
      for (std::uint32_t v = 0; v < 8; ++v) {
        const Lanes k = {2 * v, 2 * v, 2 * v + 1, 2 * v + 1};
        Pair words;
        std::memcpy(&words, row + v * sizeof(Pair), sizeof(Pair));
        kept |= words & reinterpret_cast<Pair>(k == wanted);
      }
      chosen.limbs[0] = kept[0] | kept[1];
    } else {
      for (std::uint64_t k = 0; k < 16; ++k) {
        const std::uint64_t is_k = math::mask_from_bit(((k ^ nibble) - 1) >> 63);
        for (std::size_t i = 0; i < M::limbs; ++i) chosen.limbs[i] |= table_[w][k].limbs[i] & is_k;
      }
    }
    return chosen;
  }

  PowerTable() {
    Number base = Number::from_u64(20);
    for (std::size_t w = 0; w < windows; ++w) {
      Number power = Number::one();
      for (std::size_t k = 0; k < 16; ++k) {
        table_[w][k] = power.representation();
        power = power.mul(base);
      }
      base = power;  // base^16
    }
  }
  std::array<std::array<Integer, 16>, windows> table_{};
};

}  // namespace detail

// The multiplier of a factor: 20^r (plain) or 20^(2p − r mod 2p) (negated), modulo q.
template <math::SafePrimeModulus M>
math::ModularNumber<M> multiplier(const math::ModularNumber<typename M::SemiPrime>& factor, ExponentRule rule) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  Factor e = rule == ExponentRule::Plain ? factor : Factor::zero().sub(factor);
  auto m = detail::PowerTable<M>::instance().pow(e.into_value());
  variables::detail::wipe(e);
  return m;
}

// Pairs factor i with element i and returns the elements multiplied by their multipliers, in
// order. Fails with `MaskCountMismatch` when the counts differ (checked once, after the pairs
// have been computed; nothing partial is returned). No factors and no elements give an empty
// vector.
// The result wipes its buffer when it lets it go.
template <math::SafePrimeModulus M>
std::expected<variables::detail::SecretVector<math::ModularNumber<M>>, MaskError> apply_masks(
    std::span<const math::ModularNumber<typename M::SemiPrime>> mask, std::span<const math::ModularNumber<M>> elements,
    ExponentRule rule) {
  const std::size_t n = std::min(mask.size(), elements.size());
  variables::detail::SecretVector<math::ModularNumber<M>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto m = multiplier<M>(mask[i], rule);
    out.push_back(m.mul(elements[i]));
    variables::detail::wipe(m);
  }
  if (mask.size() != elements.size()) return std::unexpected(MaskError::mask_count_mismatch());
  return out;
}

// Every element x_i masked in place, x_i · 20^(−r_i), with r_i = *factors[i] (as many factors as
// elements).
template <math::SafePrimeModulus M>
void mask_each(std::span<const math::ModularNumber<typename M::SemiPrime>* const> factors,
               std::span<math::ModularNumber<M>> elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    auto m = multiplier<M>(*factors[i], ExponentRule::Negated);
    elements[i] = m.mul(elements[i]);
    variables::detail::wipe(m);
  }
}

// x · 20^(−r) for a mask of exactly one factor r; `MaskCountMismatch` for any other count.
template <math::SafePrimeModulus M>
std::expected<math::ModularNumber<M>, MaskError> mask_element(
    std::span<const math::ModularNumber<typename M::SemiPrime>> mask, const math::ModularNumber<M>& element) {
  if (mask.size() != 1) return std::unexpected(MaskError::mask_count_mismatch());
  auto m = multiplier<M>(mask[0], ExponentRule::Negated);
  const auto out = m.mul(element);
  variables::detail::wipe(m);
  return out;
}

// y · 20^r for a mask of exactly one factor r; `MaskCountMismatch` for any other count.
template <math::SafePrimeModulus M>
std::expected<math::ModularNumber<M>, MaskError> unmask_element(
    std::span<const math::ModularNumber<typename M::SemiPrime>> mask, const math::ModularNumber<M>& masked) {
  if (mask.size() != 1) return std::unexpected(MaskError::mask_count_mismatch());
  auto m = multiplier<M>(mask[0], ExponentRule::Plain);
  const auto out = m.mul(masked);
  variables::detail::wipe(m);
  return out;
}

// The party shares of one secret reference, keyed by party.
template <math::SafePrimeModulus M>
using PartyShares = std::unordered_map<basic_types::PartyId, BlindingFactorShares<typename M::SophiePrime>>;

// The blinding factors of one secret reference: factor i from every party's share i, through the
// sharer's ring-tuple recovery. Fails with `Recovery` carrying the sharer's error: no parties
// (`NoSharesProvided`), vectors of unequal length (`ShareCountMismatch`), or the first value that
// cannot be recovered (a party outside the sharer, too few parties). The shares are consumed and
// wiped whether or not recovery succeeds. One reference at a time: an operation with many
// references keeps a `BlindingFactorPlan` of its parties instead (see `particle.hpp`).
template <math::SafePrimeModulus M>
std::expected<std::vector<math::ModularNumber<typename M::SemiPrime>>, ReconstructBlindingFactorsError>
reconstruct_blinding_factors(PartyShares<M> shares, const shamir::ShamirSecretSharer<M>& sharer) {
  std::vector<basic_types::PartyId> parties;
  std::vector<std::span<const math::RingTuple<typename M::SophiePrime>>> pointers;
  for (const auto& [party, party_shares] : shares) {
    parties.push_back(party);
    pointers.emplace_back(party_shares.shares());
  }
  std::vector<math::ModularNumber<typename M::SemiPrime>> out;
  if (pointers.empty())
    return std::unexpected(ReconstructBlindingFactorsError(shamir::SecretSharerError::no_shares_provided()));
  const std::size_t count = pointers.front().size();
  for (const auto& column : pointers)
    if (column.size() != count)
      return std::unexpected(ReconstructBlindingFactorsError(shamir::SecretSharerError::share_count_mismatch()));
  if (count == 0) return out;
  auto plan = sharer.blinding_factor_plan(parties);
  if (!plan) return std::unexpected(ReconstructBlindingFactorsError(std::move(plan.error())));
  if (auto r = sharer.recover_factors(*plan, pointers, out); !r)
    return std::unexpected(ReconstructBlindingFactorsError(std::move(r.error())));
  return out;  // `shares` wipes its tuples when it goes
}

}  // namespace variables::mask
