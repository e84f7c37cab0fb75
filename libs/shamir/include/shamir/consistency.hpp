// Whether shares from a set of parties lie on one polynomial of the engine's degree.
//
// Degree + 1 shares determine the polynomial; every further share must be its value at that
// party's abscissa. The first degree + 1 parties given are the base; for each further party the
// check holds the Lagrange weights of the base at its abscissa, computed once, so checking one
// share position costs (N − degree − 1) · (degree + 1) products. With exactly degree + 1 parties
// there is nothing to check and every set of shares holds. A forged or corrupted share from any
// one party (while N ≥ degree + 2) makes the check fail.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "basic_types/party.hpp"
#include "math/fields/field.hpp"
#include "shamir/errors.hpp"
#include "shamir/shamir_secret_sharing.hpp"

namespace shamir {

template <class F>
class ConsistencyCheck {
 public:
  // The parties in the order their shares will be given to `holds`; fails as `coefficients_for`
  // fails (a party outside the engine's list, a repeated party, fewer than degree + 1 parties).
  static std::expected<ConsistencyCheck, ShamirRecoverError> make(const ShamirSecretSharing<F>& engine,
                                                                  const std::vector<basic_types::PartyId>& parties) {
    using Integer = typename math::Field<F>::Integer;
    std::vector<F> xs;
    xs.reserve(parties.size());
    for (const auto& party : parties) {
      const std::optional<Integer> x = engine.party_map().abscissa(party);
      if (!x) return std::unexpected(ShamirRecoverError::party_not_found());
      xs.push_back(math::Field<F>::from_integer(*x));
    }
    // The engine's own checks: distinct abscissas and enough of them.
    if (auto checked = engine.coefficients_for(parties); !checked) return std::unexpected(checked.error());

    const std::size_t base = static_cast<std::size_t>(engine.polynomial_degree()) + 1;
    // 1 / Π_{m≠j} (b_j − b_m) for every base party j.
    std::vector<F> inverse_denominators;
    inverse_denominators.reserve(base);
    for (std::size_t j = 0; j < base; ++j) {
      F den = F::one();
      for (std::size_t m = 0; m < base; ++m)
        if (m != j) den = den * (xs[j] - xs[m]);
      auto inverse = den.inverse();
      if (!inverse) return std::unexpected(ShamirRecoverError(math::PolynomialError(inverse.error())));
      inverse_denominators.push_back(*inverse);
    }
    ConsistencyCheck check(base);
    for (std::size_t k = base; k < xs.size(); ++k) {
      std::vector<F> weights(base);
      for (std::size_t j = 0; j < base; ++j) {
        F num = F::one();
        for (std::size_t m = 0; m < base; ++m)
          if (m != j) num = num * (xs[k] - xs[m]);
        weights[j] = num * inverse_denominators[j];
      }
      check.weights_.push_back(std::move(weights));
    }
    return check;
  }

  // `share(j)` gives the share of the j-th party given to `make`. True when every share beyond the
  // base is the base polynomial's value at its party's abscissa.
  template <class ShareOf>
  bool holds(ShareOf&& share) const {
    bool consistent = true;
    for (std::size_t r = 0; r < weights_.size(); ++r) {
      F expected = F::zero();
      for (std::size_t j = 0; j < base_; ++j) expected = expected + weights_[r][j] * share(j);
      consistent &= (expected - share(base_ + r)).is_zero();
    }
    return consistent;
  }

  // Parties whose shares are checked against the base ones.
  std::size_t checked_count() const { return weights_.size(); }
  // The base parties: the first degree + 1 given to `make`.
  std::size_t base_count() const { return base_; }
  // The weights of checked party `base_count() + r`: its share must be Σ_j weights(r)[j] · share(j).
  const std::vector<F>& weights(std::size_t r) const { return weights_[r]; }

 private:
  explicit ConsistencyCheck(std::size_t base) : base_(base) {}

  std::size_t base_;
  std::vector<std::vector<F>> weights_;
};

}  // namespace shamir
