// The Shamir secret sharer of one prime width: program outputs over the safe prime, blinding
// factors from ring-tuple shares over the Sophie Germain prime and GF(2^8).
//
// `ShamirSecretSharer<M>` (M = U64SafePrime, U128SafePrime or U256SafePrime) holds three engines
// built over the same parties and degree, so every party has the same abscissa in each. It is
// immutable after construction; the engines sit behind shared handles, and any number of threads
// may recover with one sharer at once. A failed recovery changes nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "core/secret_bytes.hpp"
#include "math/galois/gf256.hpp"
#include "math/modular/modular.hpp"
#include "math/ring/ring_tuple.hpp"
#include "shamir/consistency.hpp"
#include "shamir/errors.hpp"
#include "shamir/shamir_secret_sharing.hpp"

namespace shamir {

template <math::SafePrimeModulus M>
class ShamirSecretSharer {
 public:
  using SafeNumber = math::ModularNumber<M>;
  using SophieNumber = math::ModularNumber<typename M::SophiePrime>;
  using SemiNumber = math::ModularNumber<typename M::SemiPrime>;
  using Tuple = math::RingTuple<typename M::SophiePrime>;

  // Builds the safe-prime, Sophie-prime and GF(2^8) engines in that order; the first failure is
  // returned unchanged (over 254 parties only the GF(2^8) engine refuses, with TooManyParties).
  // A party listed twice is refused first with DuplicateParty.
  static std::expected<ShamirSecretSharer, ShamirConstructionError> make(basic_types::PartyId local_party,
                                                                         std::uint64_t polynomial_degree,
                                                                         std::vector<basic_types::PartyId> parties) {
    std::vector<basic_types::PartyId> sorted = parties;
    std::sort(sorted.begin(), sorted.end());
    if (auto it = std::adjacent_find(sorted.begin(), sorted.end()); it != sorted.end())
      return std::unexpected(ShamirConstructionError::duplicate_party(*it));
    auto safe = ShamirSecretSharing<SafeNumber>::make(local_party, polynomial_degree, parties);
    if (!safe) return std::unexpected(safe.error());
    auto sophie = ShamirSecretSharing<SophieNumber>::make(local_party, polynomial_degree, parties);
    if (!sophie) return std::unexpected(sophie.error());
    auto binary = ShamirSecretSharing<math::GF256>::make(local_party, polynomial_degree, std::move(parties));
    if (!binary) return std::unexpected(binary.error());
    return ShamirSecretSharer(std::move(local_party),
                              std::make_shared<const ShamirSecretSharing<SafeNumber>>(std::move(*safe)),
                              std::make_shared<const ShamirSecretSharing<SophieNumber>>(std::move(*sophie)),
                              std::make_shared<const ShamirSecretSharing<math::GF256>>(std::move(*binary)));
  }

  // One value over the safe prime from (PartyId, share) pairs, e.g. a map from party to share;
  // the safe-prime engine's result unchanged.
  template <std::ranges::input_range R>
  std::expected<SafeNumber, ShamirRecoverError> recover_value(R&& shares) const {
    return safe_->reconstruct(std::forward<R>(shares));
  }

  // The Lagrange coefficients at zero of one list of parties, in both fields of a ring tuple. They
  // depend on the parties only, so an operation computes them once and recovers every value of
  // every secret reference answered by exactly these parties with them.
  // With more parties than degree + 1 the plan also holds the consistency checks of both fields:
  // one party's forged or corrupted share would otherwise move every factor recovered with it.
  // The GF(2^8) coefficients and check weights are also kept as multipliers (all public values).
  // Once the checks hold, every share lies on one polynomial of the sharer's degree, and the
  // first degree + 1 parties (the checks' base) give the value at zero that all of them give: the
  // plan keeps the coefficients of that base too, and a checked recovery combines only its shares.
  struct BlindingFactorPlan {
    std::vector<SophieNumber> prime;
    std::vector<math::GF256> binary;
    std::optional<ConsistencyCheck<SophieNumber>> prime_check;
    std::optional<ConsistencyCheck<math::GF256>> binary_check;
    std::vector<math::GF256Multiplier> binary_by;
    // The prime check's weights, row after row (checked party base + r: row r).
    std::vector<SophieNumber> prime_check_weights;
    // Row r: the weights of checked party base + r, then nothing else.
    std::vector<std::vector<math::GF256Multiplier>> binary_check_by;
    // With the checks: the coefficients at zero of the base parties alone, in both fields.
    std::vector<SophieNumber> base_prime;
    std::vector<math::GF256Multiplier> base_binary_by;
    std::size_t party_count() const noexcept { return prime.size(); }
  };

  // The plan of `parties` (in this order): fails with the first engine's refusal (a party outside
  // the sharer, too few parties).
  std::expected<BlindingFactorPlan, SecretSharerError> blinding_factor_plan(
      std::span<const basic_types::PartyId> parties) const {
    auto prime = sophie_->coefficients_for(parties);
    if (!prime) return std::unexpected(SecretSharerError(prime.error()));
    auto binary = binary_->coefficients_for(parties);
    if (!binary) return std::unexpected(SecretSharerError(binary.error()));
    BlindingFactorPlan plan{std::move(*prime), std::move(*binary), std::nullopt, std::nullopt, {}, {}, {}, {}, {}};
    for (const math::GF256 c : plan.binary) plan.binary_by.emplace_back(c);
    if (parties.size() > static_cast<std::size_t>(sophie_->polynomial_degree()) + 1) {
      const std::vector<basic_types::PartyId> listed(parties.begin(), parties.end());
      auto prime_check = ConsistencyCheck<SophieNumber>::make(*sophie_, listed);
      if (!prime_check) return std::unexpected(SecretSharerError(prime_check.error()));
      auto binary_check = ConsistencyCheck<math::GF256>::make(*binary_, listed);
      if (!binary_check) return std::unexpected(SecretSharerError(binary_check.error()));
      for (std::size_t r = 0; r < binary_check->checked_count(); ++r) {
        auto& row = plan.binary_check_by.emplace_back();
        for (const math::GF256 w : binary_check->weights(r)) row.emplace_back(w);
      }
      for (std::size_t r = 0; r < prime_check->checked_count(); ++r)
        for (const SophieNumber& w : prime_check->weights(r)) plan.prime_check_weights.push_back(w);
      const auto base = parties.first(prime_check->base_count());
      auto base_prime = sophie_->coefficients_for(base);
      if (!base_prime) return std::unexpected(SecretSharerError(base_prime.error()));
      auto base_binary = binary_->coefficients_for(base);
      if (!base_binary) return std::unexpected(SecretSharerError(base_binary.error()));
      plan.base_prime = std::move(*base_prime);
      for (const math::GF256 c : *base_binary) plan.base_binary_by.emplace_back(c);
      plan.prime_check = std::move(*prime_check);
      plan.binary_check = std::move(*binary_check);
    }
    return plan;
  }

  // Appends to `out` factor i of element i of every column, column j holding the shares of the
  // plan's party j: r mod 2p with r ≡ Σ prime coefficient · prime part (mod p) and r ≡ the low bit
  // of Σ binary coefficient · GF(2^8) part (mod 2). NoSharesProvided for no columns,
  // ShareCountMismatch for columns of unequal length or not one per party of the plan; both are
  // checked before any arithmetic. When the plan has consistency checks, InconsistentShares if any
  // element's shares, in either field, do not lie on one polynomial of the sharer's degree; nothing
  // is appended then (`out` is a vector of factors: size, capacity, reserve, push_back, data and
  // resize to a smaller size). Constant time in the shares.
  template <class Out>
  std::expected<void, SecretSharerError> recover_factors(const BlindingFactorPlan& plan,
                                                         std::span<const std::span<const Tuple>> columns,
                                                         Out& out) const {
    if (columns.empty()) return std::unexpected(SecretSharerError::no_shares_provided());
    const std::size_t count = columns.front().size();
    for (const auto& column : columns)
      if (column.size() != count) return std::unexpected(SecretSharerError::share_count_mismatch());
    if (count == 0) return {};
    if (columns.size() != plan.party_count()) return std::unexpected(SecretSharerError::share_count_mismatch());
    return recover_appending<false>(
        plan, count, [&](std::size_t i, std::size_t j) -> const Tuple& { return columns[j][i]; }, out);
  }

  // One party's shares of a list in their wire bytes: share i's prime part, a value below p, in the
  // 8·L little-endian bytes at prime + 8·L·i, and its GF(2^8) part at binary[i].
  struct ShareBytes {
    const std::uint8_t* prime = nullptr;
    const std::uint8_t* binary = nullptr;
    std::size_t count = 0;
  };

  // `recover_factors` over shares read straight from their bytes, which the caller has found to
  // hold values below p only: nothing is decoded or copied. The values take part in the
  // arithmetic as they are, not in Montgomery form: a Montgomery product of a coefficient in that
  // form by a plain value is the plain product, so the sums, the checks' comparisons and the
  // factor come out plain with no conversion either way. Same errors, checks and wiping.
  template <class Out>
  std::expected<void, SecretSharerError> recover_factors(const BlindingFactorPlan& plan,
                                                         std::span<const ShareBytes> columns, Out& out) const {
    using Integer = typename SophieNumber::Integer;
    constexpr std::size_t width = 8 * M::SophiePrime::limbs;
    if (columns.empty()) return std::unexpected(SecretSharerError::no_shares_provided());
    const std::size_t count = columns.front().count;
    for (const auto& column : columns)
      if (column.count != count) return std::unexpected(SecretSharerError::share_count_mismatch());
    if (count == 0) return {};
    if (columns.size() != plan.party_count()) return std::unexpected(SecretSharerError::share_count_mismatch());
    const ShareBytes* by_party = columns.data();
    const auto share = [by_party](std::size_t i, std::size_t j) {
      const ShareBytes& c = by_party[j];
      const auto value = Integer::from_le_bytes(std::span<const std::uint8_t, width>(c.prime + width * i, width));
      return Tuple{SophieNumber::from_representation(value), math::GF256(c.binary[i])};
    };
    return recover_appending<true>(plan, count, share, out);
  }

  // The factor of every row of a table of shares, one element per row: `cells` holds
  // plan.party_count() pointers per row, pointer j of row r to party j's share of row r's element.
  // `sink(r, factor)` receives row r's factor, rows in order. ShareCountMismatch when the table is
  // not whole rows of the plan's parties; InconsistentShares (nothing given to `sink`) as in
  // `recover_factors`. The coefficients are applied to the rows in blocks, the work of many
  // one-element references in one pass. Constant time in the shares.
  template <class Sink>
  std::expected<void, SecretSharerError> recover_rows(const BlindingFactorPlan& plan,
                                                      std::span<const Tuple* const> cells, Sink&& sink) const {
    const std::size_t parties = plan.party_count();
    if (parties == 0 || cells.size() % parties != 0) return std::unexpected(SecretSharerError::share_count_mismatch());
    const std::size_t rows = cells.size() / parties;
    if (rows == 0) return {};
    const auto share = [&](std::size_t i, std::size_t j) -> const Tuple& { return *cells[i * parties + j]; };
    if (!consistent(plan, rows, share)) return std::unexpected(SecretSharerError::inconsistent_shares());
    combine(plan, rows, share, sink);
    return {};
  }
  // Many blinding factors at once from (PartyId, vector of ring tuples) pairs, one per party:
  // element i of the result comes from element i of every party's vector (see `recover_factors`).
  // Fails with NoSharesProvided for no pairs and ShareCountMismatch for vectors of unequal length
  // (both before any arithmetic), else with the plan's refusal. The coefficients are computed once
  // per call; callers recovering many references of the same parties keep a plan instead.
  template <std::ranges::input_range R>
  std::expected<std::vector<SemiNumber>, SecretSharerError> recover_many(R&& shares) const {
    std::vector<basic_types::PartyId> parties;
    std::vector<std::span<const Tuple>> columns;
    std::vector<std::vector<Tuple>> owned;  // when the range yields its pairs by value
    struct Wipe {
      std::vector<std::vector<Tuple>>& v;
      ~Wipe() {
        for (auto& column : v)
          if (!column.empty()) core::secure_wipe(column.data(), column.size() * sizeof(Tuple));
      }
    } wipe_owned{owned};
    constexpr bool by_reference = std::is_lvalue_reference_v<std::ranges::range_reference_t<R>>;
    if constexpr (!by_reference && std::ranges::sized_range<R>) owned.reserve(std::ranges::size(shares));
    for (auto&& [party, tuples] : shares) {
      parties.push_back(party);
      if constexpr (by_reference) {
        columns.emplace_back(tuples);
      } else {
        owned.push_back(std::move(tuples));
      }
    }
    if constexpr (!by_reference)
      for (const auto& column : owned) columns.emplace_back(column);
    if (columns.empty()) return std::unexpected(SecretSharerError::no_shares_provided());
    const std::size_t count = columns.front().size();
    for (const auto& column : columns)
      if (column.size() != count) return std::unexpected(SecretSharerError::share_count_mismatch());
    std::vector<SemiNumber> out;
    if (count == 0) return out;
    auto plan = blinding_factor_plan(parties);
    if (!plan) return std::unexpected(plan.error());
    if (auto r = recover_factors(*plan, columns, out); !r) return std::unexpected(r.error());
    return out;
  }

  // Distinct parties of the engines: the number of answers an operation waits for.
  std::size_t party_count() const { return safe_->party_count(); }
  const basic_types::PartyId& local_party() const { return local_party_; }
  const std::shared_ptr<const ShamirSecretSharing<SafeNumber>>& safe_prime_engine() const { return safe_; }
  const std::shared_ptr<const ShamirSecretSharing<SophieNumber>>& sophie_prime_engine() const { return sophie_; }
  const std::shared_ptr<const ShamirSecretSharing<math::GF256>>& binary_engine() const { return binary_; }

 private:
  ShamirSecretSharer(basic_types::PartyId local, std::shared_ptr<const ShamirSecretSharing<SafeNumber>> safe,
                     std::shared_ptr<const ShamirSecretSharing<SophieNumber>> sophie,
                     std::shared_ptr<const ShamirSecretSharing<math::GF256>> binary)
      : local_party_(std::move(local)),
        safe_(std::move(safe)),
        sophie_(std::move(sophie)),
        binary_(std::move(binary)) {}

  basic_types::PartyId local_party_;
  std::shared_ptr<const ShamirSecretSharing<SafeNumber>> safe_;
  std::shared_ptr<const ShamirSecretSharing<SophieNumber>> sophie_;
  std::shared_ptr<const ShamirSecretSharing<math::GF256>> binary_;

  // Elements are worked on in blocks: the GF(2^8) parts of a block are gathered per party into
  // one row of bytes, so that a coefficient multiplies the whole row at once.
  static constexpr std::size_t block = 16;
  using Bytes = std::uint8_t[block];
  // Rows checked and then combined together: a few dozen KiB of shares for the usual clusters,
  // which stay in the cache between the two (a multiple of `block`).
  static constexpr std::size_t cached_rows = 64 * block;

  // The body of both `recover_factors`, their columns checked: `share(i, j)` is element i of the
  // plan's party j, its prime part a plain value when `plain`.
  template <bool plain, class ShareOf, class Out>
  std::expected<void, SecretSharerError> recover_appending(const BlindingFactorPlan& plan, std::size_t count,
                                                           const ShareOf& share, Out& out) const {
    // Geometric growth: callers append reference after reference to one buffer.
    const std::size_t before = out.size();
    if (out.capacity() < before + count) out.reserve(std::max(before + count, 2 * out.capacity()));
    // Checked and combined a span of rows at a time, the combining reading what the check has
    // just brought into the cache: one pass over the shares from memory. Every row is checked;
    // what an inconsistent list gave is wiped and taken back.
    bool holds = true;
    for (std::size_t first = 0; first < count; first += cached_rows) {
      const std::size_t n = std::min(cached_rows, count - first);
      const auto in_span = [&](std::size_t i, std::size_t j) -> decltype(auto) { return share(first + i, j); };
      holds &= consistent(plan, n, in_span);
      combine<plain>(plan, n, in_span, [&](std::size_t, const SemiNumber& factor) { out.push_back(factor); });
    }
    if (!holds) {
      core::secure_wipe(out.data() + before, (out.size() - before) * sizeof(SemiNumber));
      out.resize(before);
      return std::unexpected(SecretSharerError::inconsistent_shares());
    }
    return {};
  }

  // The GF(2^8) parts of elements [first, first + n) of party j into `row` (zero beyond n).
  template <class ShareOf>
  static void gather(const ShareOf& share, std::size_t first, std::size_t n, std::size_t j, Bytes& row) {
    for (std::size_t k = 0; k < block; ++k) row[k] = 0;
    for (std::size_t k = 0; k < n; ++k) row[k] = share(first + k, j).binary_ext_element.value();
  }

  // Whether the `count` elements given by `share(i, j)` (element i, party j of the plan) lie on
  // one polynomial of the sharer's degree in both fields; true without checks in the plan. Every
  // element is checked, whatever the earlier ones gave.
  template <class ShareOf>
  bool consistent(const BlindingFactorPlan& plan, std::size_t count, const ShareOf& share) const {
    if (!plan.prime_check || !plan.binary_check) return true;
    const std::size_t base = plan.binary_check->base_count();
    const std::size_t checked = plan.binary_check_by.size();
    std::uint64_t differs = 0;
    const SophieNumber* weights = plan.prime_check_weights.data();
    // Each element's sums are values of their own, not one place rewritten element after element,
    // so that the products of neighbouring elements overlap.
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t r = 0; r < checked; ++r) {
        const SophieNumber expected =
            weighted_sum(weights + r * base, base, [&](std::size_t j) { return share(i, j).prime_element; });
        differs |= !(expected - share(i, base + r).prime_element).is_zero();
      }
    }
    // On the stack for the usual cluster sizes: this runs once per reference of an operation.
    constexpr std::size_t on_stack = 16;
    Bytes stack_rows[on_stack];
    std::vector<Bytes> heap_rows(base + checked > on_stack ? base + checked : 0);
    Bytes* rows = heap_rows.empty() ? stack_rows : heap_rows.data();
    std::uint8_t differs_bytes = 0;
    for (std::size_t first = 0; first < count; first += block) {
      const std::size_t n = std::min(block, count - first);
      for (std::size_t j = 0; j < base + checked; ++j) gather(share, first, n, j, rows[j]);
      for (std::size_t r = 0; r < checked; ++r) {
        Bytes expected = {};
        for (std::size_t j = 0; j < base; ++j) plan.binary_check_by[r][j].accumulate(expected, rows[j]);
        for (std::size_t k = 0; k < block; ++k) differs_bytes |= expected[k] ^ rows[base + r][k];
        core::secure_wipe(expected, sizeof expected);
      }
    }
    core::secure_wipe(rows, (base + checked) * sizeof(Bytes));
    return (differs | differs_bytes) == 0;
  }

  // Σ weights[j] · value(j) over j < n, in two sums of alternate terms joined at the end, so that
  // each addition waits for the one two terms before it rather than the one just before.
  // Where the field allows it, three products at a time are added up unreduced and reduced once.
  template <class ValueOf>
  [[gnu::always_inline]] static inline SophieNumber weighted_sum(const SophieNumber* weights, std::size_t n,
                                                                 const ValueOf& value) {
    using Field = math::detail::Montgomery<typename M::SophiePrime>;
    if constexpr (Field::reduces_three_products) {
      using u128 = unsigned __int128;
      const auto product = [&](std::size_t j) {
        return u128{weights[j].representation().limbs[0]} * value(j).representation().limbs[0];
      };
      SophieNumber sum;
      for (std::size_t j = 0; j < n; j += 3) {
        u128 t = product(j);
        if (j + 1 < n) t += product(j + 1);
        if (j + 2 < n) t += product(j + 2);
        sum += SophieNumber::from_representation(Field::reduce_products(t));
      }
      return sum;
    }
    SophieNumber even, odd;
    std::size_t j = 0;
    for (; j + 1 < n; j += 2) {
      even += weights[j] * value(j);
      odd += weights[j + 1] * value(j + 1);
    }
    if (j < n) even += weights[j] * value(j);
    return even + odd;
  }

  // The factor of each of the `count` elements, to `sink(i, factor)` in order: from the base
  // parties' shares alone when the plan checks (its caller has found them consistent), else from
  // every party's.
  // With `plain` shares the sums are plain values too.
  template <bool plain = false, class ShareOf, class Sink>
  static void combine(const BlindingFactorPlan& plan, std::size_t count, const ShareOf& share, Sink&& sink) {
    const bool checks = plan.prime_check.has_value();
    const std::size_t parties = checks ? plan.base_prime.size() : plan.party_count();
    const SophieNumber* coefficients = checks ? plan.base_prime.data() : plan.prime.data();
    const math::GF256Multiplier* binary_by = checks ? plan.base_binary_by.data() : plan.binary_by.data();
    Bytes row = {};
    Bytes sums = {};
    for (std::size_t first = 0; first < count; first += block) {
      const std::size_t n = std::min(block, count - first);
      for (std::size_t k = 0; k < block; ++k) sums[k] = 0;
      for (std::size_t j = 0; j < parties; ++j) {
        gather(share, first, n, j, row);
        binary_by[j].accumulate(sums, row);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const SophieNumber x =
            weighted_sum(coefficients, parties, [&](std::size_t j) { return share(first + k, j).prime_element; });
        if constexpr (plain)
          sink(first + k, math::semi_from_ring_parts<typename M::SemiPrime>(x.representation(), math::GF256(sums[k])));
        else
          sink(first + k, SemiNumber::from_ring_tuple(Tuple{x, math::GF256(sums[k])}));
      }
    }
    core::secure_wipe(row, sizeof row);
    core::secure_wipe(sums, sizeof sums);
  }
};

using ShamirSecretSharer64 = ShamirSecretSharer<math::U64SafePrime>;
using ShamirSecretSharer128 = ShamirSecretSharer<math::U128SafePrime>;
using ShamirSecretSharer256 = ShamirSecretSharer<math::U256SafePrime>;

}  // namespace shamir
