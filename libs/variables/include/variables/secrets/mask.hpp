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

#include <algorithm>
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

#if defined(__x86_64__) && defined(__GNUC__)
#include <tmmintrin.h>
#define CORVANE_MASK_BYTE_SHUFFLE 1
#else
#define CORVANE_MASK_BYTE_SHUFFLE 0
#endif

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
      const Integer chosen = select(w, nibble(e, w));
      acc[w % chains] = acc[w % chains].mul(Number::from_representation(chosen));
    }
    for (std::size_t step = 1; step < chains; step *= 2)
      for (std::size_t c = 0; c + step < chains; c += 2 * step) acc[c] = acc[c].mul(acc[c + step]);
    return acc[0];
  }

  // How many powers `pow_each` takes at once: the lanes of one byte shuffle.
  static constexpr std::size_t lanes = 16;
  // What `pow_each` works in besides its arguments: derived from the exponents, so the caller
  // wipes it when done.
  struct Scratch {
    alignas(16) std::uint8_t nibbles[windows][lanes];
    alignas(16) std::uint64_t words[M::limbs][lanes];
  };

  // out[i] = 20^e[i] mod q for every i, each from one table entry per window as in `pow`. With
  // SSSE3 the entries are looked up by byte shuffles: window w's table is kept as byte planes
  // (plane b holds byte b of every entry, entry k at position k), so that one shuffle by the
  // sixteen exponents' nibbles picks byte b of all their entries at once; a shuffle's time does not
  // depend on its indices. The bytes are then put back together into words, and the sixteen
  // products of a window run side by side. Without SSSE3 each power is `pow`.
  void pow_each(const Integer (&e)[lanes], Number (&out)[lanes], Scratch& scratch) const {
#if CORVANE_MASK_BYTE_SHUFFLE
    if (byte_shuffle_available()) return pow_each_shuffled(e, out, scratch);
#endif
    (void)scratch;
    for (std::size_t i = 0; i < lanes; ++i) out[i] = pow(e[i]);
  }

 private:
  static std::uint64_t nibble(const Integer& e, std::size_t w) { return (e.limbs[w / 16] >> (4 * (w % 16))) & 0xf; }

#if CORVANE_MASK_BYTE_SHUFFLE
  static bool byte_shuffle_available() noexcept {
    static const bool available = __builtin_cpu_supports("ssse3");
    return available;
  }

  __attribute__((target("ssse3"))) void pow_each_shuffled(const Integer (&e)[lanes], Number (&out)[lanes],
                                                          Scratch& scratch) const {
    for (std::size_t i = 0; i < lanes; ++i)
      for (std::size_t w = 0; w < windows; ++w) scratch.nibbles[w][i] = static_cast<std::uint8_t>(nibble(e[i], w));
    for (std::size_t w = 0; w < windows; ++w) {
      const __m128i index = _mm_load_si128(reinterpret_cast<const __m128i*>(scratch.nibbles[w]));
      for (std::size_t l = 0; l < M::limbs; ++l) {
        __m128i r[8];
        for (std::size_t b = 0; b < 8; ++b)
          r[b] =
              _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(planes_[w][8 * l + b].data())), index);
        // Bytes b and b + 1 of every lane side by side, then four bytes, then the eight bytes of a
        // limb: lanes 2k and 2k + 1 in d[k].
        const __m128i a0 = _mm_unpacklo_epi8(r[0], r[1]), a1 = _mm_unpackhi_epi8(r[0], r[1]);
        const __m128i a2 = _mm_unpacklo_epi8(r[2], r[3]), a3 = _mm_unpackhi_epi8(r[2], r[3]);
        const __m128i a4 = _mm_unpacklo_epi8(r[4], r[5]), a5 = _mm_unpackhi_epi8(r[4], r[5]);
        const __m128i a6 = _mm_unpacklo_epi8(r[6], r[7]), a7 = _mm_unpackhi_epi8(r[6], r[7]);
        const __m128i c0 = _mm_unpacklo_epi16(a0, a2), c1 = _mm_unpackhi_epi16(a0, a2);
        const __m128i c2 = _mm_unpacklo_epi16(a1, a3), c3 = _mm_unpackhi_epi16(a1, a3);
        const __m128i c4 = _mm_unpacklo_epi16(a4, a6), c5 = _mm_unpackhi_epi16(a4, a6);
        const __m128i c6 = _mm_unpacklo_epi16(a5, a7), c7 = _mm_unpackhi_epi16(a5, a7);
        const __m128i d[8] = {_mm_unpacklo_epi32(c0, c4), _mm_unpackhi_epi32(c0, c4), _mm_unpacklo_epi32(c1, c5),
                              _mm_unpackhi_epi32(c1, c5), _mm_unpacklo_epi32(c2, c6), _mm_unpackhi_epi32(c2, c6),
                              _mm_unpacklo_epi32(c3, c7), _mm_unpackhi_epi32(c3, c7)};
        for (std::size_t k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(&scratch.words[l][2 * k]), d[k]);
      }
      for (std::size_t i = 0; i < lanes; ++i) {
        Integer chosen;
        for (std::size_t l = 0; l < M::limbs; ++l) chosen.limbs[l] = scratch.words[l][i];
        out[i] = w == 0 ? Number::from_representation(chosen) : out[i].mul(Number::from_representation(chosen));
      }
    }
  }
#endif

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
        for (std::size_t b = 0; b < 8 * M::limbs; ++b)
          planes_[w][b][k] = static_cast<std::uint8_t>(table_[w][k].limbs[b / 8] >> (8 * (b % 8)));
        power = power.mul(base);
      }
      base = power;  // base^16
    }
  }
  std::array<std::array<Integer, 16>, windows> table_{};
  // Window w, byte b of every entry: entry k's at position k.
  alignas(16) std::array<std::array<std::array<std::uint8_t, 16>, 8 * M::limbs>, windows> planes_{};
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

// `use(i, multiplier)` for every i < count in order, with the multiplier of factor i =
// `factor_of(i)` under `rule`: the multipliers are taken `PowerTable::lanes` at a time (a short last
// group is filled up with the factor 0, whose multiplier is not used), and every intermediate is
// wiped at the end. What `use` makes of a multiplier is its own to wipe.
template <math::SafePrimeModulus M, class FactorOf, class Use>
void for_each_multiplier(FactorOf&& factor_of, std::size_t count, ExponentRule rule, Use&& use) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  using Table = detail::PowerTable<M>;
  constexpr std::size_t lanes = Table::lanes;
  const Table& table = Table::instance();
  typename Table::Integer e[lanes];
  math::ModularNumber<M> m[lanes];
  typename Table::Scratch scratch;
  Factor f;
  for (std::size_t first = 0; first < count; first += lanes) {
    const std::size_t n = std::min(lanes, count - first);
    for (std::size_t i = 0; i < lanes; ++i) {
      f = i < n ? Factor(factor_of(first + i)) : Factor::zero();
      if (rule == ExponentRule::Negated) f = Factor::zero().sub(f);
      e[i] = f.into_value();
    }
    table.pow_each(e, m, scratch);
    for (std::size_t i = 0; i < n; ++i) use(first + i, m[i]);
  }
  core::secure_wipe(e, sizeof e);
  core::secure_wipe(m, sizeof m);
  core::secure_wipe(&scratch, sizeof scratch);
  variables::detail::wipe(f);
}

// Every element multiplied in place by the multiplier of its factor under `rule`, factor i being
// `factor_of(i)` (see `for_each_multiplier`).
template <math::SafePrimeModulus M, class FactorOf>
void multiply_each(FactorOf&& factor_of, std::span<math::ModularNumber<M>> elements, ExponentRule rule) {
  for_each_multiplier<M>(std::forward<FactorOf>(factor_of), elements.size(), rule,
                         [&](std::size_t i, const math::ModularNumber<M>& m) { elements[i] = m.mul(elements[i]); });
}

// Pairs factor i with element i and returns the elements multiplied by their multipliers, in
// order. Fails with `MaskCountMismatch` when the counts differ (before any arithmetic; nothing
// partial is returned). No factors and no elements give an empty
// vector.
// The result wipes its buffer when it lets it go.
template <math::SafePrimeModulus M>
std::expected<variables::detail::SecretVector<math::ModularNumber<M>>, MaskError> apply_masks(
    std::span<const math::ModularNumber<typename M::SemiPrime>> mask, std::span<const math::ModularNumber<M>> elements,
    ExponentRule rule) {
  if (mask.size() != elements.size()) return std::unexpected(MaskError::mask_count_mismatch());
  variables::detail::SecretVector<math::ModularNumber<M>> out(elements.begin(), elements.end());
  multiply_each<M>(
      [&](std::size_t i) -> const auto& { return mask[i]; }, std::span<math::ModularNumber<M>>(out), rule);
  return out;
}

// Every element x_i masked in place, x_i · 20^(−r_i), with r_i = *factors[i] (as many factors as
// elements).
template <math::SafePrimeModulus M>
void mask_each(std::span<const math::ModularNumber<typename M::SemiPrime>* const> factors,
               std::span<math::ModularNumber<M>> elements) {
  multiply_each<M>(
      [&](std::size_t i) -> const auto& { return *factors[i]; }, elements, ExponentRule::Negated);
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
