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
  struct BlindingFactorPlan {
    std::vector<SophieNumber> prime;
    std::vector<math::GF256> binary;
    std::optional<ConsistencyCheck<SophieNumber>> prime_check;
    std::optional<ConsistencyCheck<math::GF256>> binary_check;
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
    BlindingFactorPlan plan{std::move(*prime), std::move(*binary), std::nullopt, std::nullopt};
    if (parties.size() > static_cast<std::size_t>(sophie_->polynomial_degree()) + 1) {
      const std::vector<basic_types::PartyId> listed(parties.begin(), parties.end());
      auto prime_check = ConsistencyCheck<SophieNumber>::make(*sophie_, listed);
      if (!prime_check) return std::unexpected(SecretSharerError(prime_check.error()));
      auto binary_check = ConsistencyCheck<math::GF256>::make(*binary_, listed);
      if (!binary_check) return std::unexpected(SecretSharerError(binary_check.error()));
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
  // is appended then. Constant time in the shares.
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
    if (plan.prime_check && plan.binary_check) {
      bool consistent = true;
      for (std::size_t i = 0; i < count; ++i) {
        consistent &=
            plan.prime_check->holds([&](std::size_t j) -> const SophieNumber& { return columns[j][i].prime_element; });
        consistent &= plan.binary_check->holds([&](std::size_t j) { return columns[j][i].binary_ext_element; });
      }
      if (!consistent) return std::unexpected(SecretSharerError::inconsistent_shares());
    }
    // Geometric growth: callers append reference after reference to one buffer.
    if (out.capacity() < out.size() + count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
    // The sums are kept in one place for the whole call and wiped once at its end.
    SophieNumber x;
    math::GF256 b;
    for (std::size_t i = 0; i < count; ++i) {
      x = SophieNumber();
      b = math::GF256();
      for (std::size_t j = 0; j < columns.size(); ++j) {
        const Tuple& t = columns[j][i];
        x += plan.prime[j] * t.prime_element;
        b += plan.binary[j] * t.binary_ext_element;
      }
      out.push_back(SemiNumber::from_ring_tuple(Tuple{x, b}));
    }
    core::secure_wipe(&x, sizeof x);
    core::secure_wipe(&b, sizeof b);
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
};

using ShamirSecretSharer64 = ShamirSecretSharer<math::U64SafePrime>;
using ShamirSecretSharer128 = ShamirSecretSharer<math::U128SafePrime>;
using ShamirSecretSharer256 = ShamirSecretSharer<math::U256SafePrime>;

}  // namespace shamir
