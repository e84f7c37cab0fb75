// The Shamir engine over one field: parties get abscissas, shares become the value at zero.
//
// Built once per field, party list and degree, then immutable: any number of threads may
// reconstruct with one engine at the same time. The engine only reconstructs; it never creates
// shares. Reconstruction refuses what cannot give the shared value: a share from a party outside
// the list (PartyNotFound), two shares at one abscissa (Interpolation: DuplicateAbscissas), and
// fewer shares than degree + 1 (NotEnoughShares). With shares from every party it uses the
// coefficients precomputed at construction; with any other count it interpolates directly.
// Shares pass through constant-time field arithmetic only; which parties answered is public.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <ranges>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "math/fields/field.hpp"
#include "math/matrix/matrix.hpp"
#include "math/polynomial/lagrange.hpp"
#include "math/polynomial/point_sequence.hpp"
#include "shamir/errors.hpp"
#include "shamir/party_abscissa_map.hpp"

namespace shamir {

template <class F>
class ShamirSecretSharing {
 public:
  using Integer = typename math::Field<F>::Integer;

  // Checks, in order: degree below the number of listed parties (TooHighDegree); abscissas for
  // every party (TooManyParties); N − degree within 16 bits (Arithmetic); the Vandermonde matrix
  // (MatrixBuild); the Lagrange decoder (Interpolation). The local party is kept, not checked.
  static std::expected<ShamirSecretSharing, ShamirConstructionError> make(basic_types::PartyId local_party,
                                                                          std::uint64_t polynomial_degree,
                                                                          std::vector<basic_types::PartyId> parties) {
    const std::uint64_t n = parties.size();
    if (n <= polynomial_degree) return std::unexpected(ShamirConstructionError::too_high_degree());
    auto map = PartyAbscissaMap<F>::make(std::move(parties));
    if (!map) return std::unexpected(ShamirConstructionError(map.error()));
    std::vector<F> abscissas;
    for (const Integer& x : map->abscissas()) abscissas.push_back(math::Field<F>::from_integer(x));
    const std::uint64_t nrows = n - polynomial_degree;
    if (nrows > std::numeric_limits<std::uint16_t>::max())
      return std::unexpected(ShamirConstructionError::arithmetic());
    auto vandermonde = math::Matrix<F>::vandermonde(abscissas, static_cast<std::uint16_t>(nrows));
    if (!vandermonde) return std::unexpected(ShamirConstructionError(vandermonde.error()));
    auto decoder = math::LagrangeDecoder<F>::make(std::move(abscissas));
    if (!decoder) return std::unexpected(ShamirConstructionError(decoder.error()));
    return ShamirSecretSharing(std::move(*decoder), std::move(*vandermonde), std::move(local_party), polynomial_degree,
                               std::move(*map));
  }

  // Number of distinct mapped parties.
  std::size_t party_count() const { return party_map_.size(); }
  const PartyAbscissaMap<F>& party_map() const { return party_map_; }
  const math::LagrangeDecoder<F>& decoder() const { return decoder_; }
  const math::Matrix<F>& vandermonde() const { return vandermonde_; }
  const basic_types::PartyId& local_party() const { return local_party_; }
  std::uint64_t polynomial_degree() const { return polynomial_degree_; }

  // The points (abscissa of the party, share) in the order given; PartyNotFound for a party outside
  // the list. `shares` is any range of (PartyId, F) pairs: a map, or a vector of pairs.
  template <std::ranges::input_range R>
  std::expected<math::PointSequence<F>, ShamirRecoverError> share_points(R&& shares) const {
    math::PointSequence<F> points;
    if constexpr (std::ranges::sized_range<R>) points.reserve(std::ranges::size(shares));
    for (auto&& [party, share] : shares) {
      const auto x = party_map_.abscissa(party);
      if (!x) return std::unexpected(ShamirRecoverError::party_not_found());
      points.push({*x, share});
    }
    return points;
  }

  // The shared value: the value at zero of the polynomial through the shares.
  template <std::ranges::input_range R>
  std::expected<F, ShamirRecoverError> reconstruct(R&& shares) const {
    auto points = share_points(std::forward<R>(shares));
    if (!points) return std::unexpected(points.error());
    std::vector<Integer> xs;
    xs.reserve(points->points().size());
    for (const auto& p : points->points()) xs.push_back(p.x);
    if (auto refused = check(xs); !refused) return std::unexpected(refused.error());
    auto decoded = decoder_.decode(*points);
    if (decoded) return *decoded;
    if (decoded.error() != math::PolynomialError::mismatched_abscissas())
      return std::unexpected(ShamirRecoverError(decoded.error()));
    auto direct = points->interpolate_at_zero();
    if (!direct) return std::unexpected(ShamirRecoverError(direct.error()));
    return *direct;
  }

  // The Lagrange coefficient at zero of each listed party, in the given order, with the checks of
  // `reconstruct`; then the value of any shares from exactly these parties is Σ coefficient·share.
  // Lets a caller recover many values from one set of parties at the cost of one product each.
  template <std::ranges::input_range R>
  std::expected<std::vector<F>, ShamirRecoverError> coefficients_for(R&& parties) const {
    std::vector<Integer> xs;
    for (const basic_types::PartyId& party : parties) {
      const auto x = party_map_.abscissa(party);
      if (!x) return std::unexpected(ShamirRecoverError::party_not_found());
      xs.push_back(*x);
    }
    if (auto refused = check(xs); !refused) return std::unexpected(refused.error());
    std::vector<F> out;
    out.reserve(xs.size());
    if (xs.size() == decoder_.abscissas().size()) {
      for (const Integer& x : xs) out.push_back(*decoder_.coefficient(x));
      return out;
    }
    math::PointSequence<F> points;
    for (const Integer& x : xs) points.push({x, F::zero()});
    auto lambdas = points.coefficients_at_zero();
    if (!lambdas) return std::unexpected(ShamirRecoverError(lambdas.error()));
    return std::move(*lambdas);
  }

 private:
  ShamirSecretSharing(math::LagrangeDecoder<F> decoder, math::Matrix<F> vandermonde, basic_types::PartyId local,
                      std::uint64_t degree, PartyAbscissaMap<F> map)
      : decoder_(std::move(decoder)),
        vandermonde_(std::move(vandermonde)),
        local_party_(std::move(local)),
        polynomial_degree_(degree),
        party_map_(std::move(map)) {}

  // No points: EmptySequence. A repeated abscissa: DuplicateAbscissas. Fewer than degree + 1.
  std::expected<void, ShamirRecoverError> check(const std::vector<Integer>& xs) const {
    if (xs.empty()) return std::unexpected(ShamirRecoverError(math::PolynomialError::empty_sequence()));
    std::vector<Integer> sorted = xs;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
      return std::unexpected(ShamirRecoverError(math::PolynomialError::duplicate_abscissas()));
    if (xs.size() <= polynomial_degree_)
      return std::unexpected(ShamirRecoverError::not_enough_shares(xs.size(), polynomial_degree_ + 1));
    return {};
  }

  math::LagrangeDecoder<F> decoder_;
  math::Matrix<F> vandermonde_;
  basic_types::PartyId local_party_;
  std::uint64_t polynomial_degree_;
  PartyAbscissaMap<F> party_map_;
};

}  // namespace shamir
