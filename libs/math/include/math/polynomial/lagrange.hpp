// Lagrange decoding at zero with coefficients precomputed for a fixed set of abscissas.
//
// Built once (the Shamir engine builds one over all its parties); immutable afterwards and safe to
// read from several threads. Decoding a sequence whose abscissas are exactly the decoder's costs
// one lookup, one multiplication and one addition per point.
#pragma once

#include <expected>
#include <unordered_map>
#include <vector>

#include "math/fields/errors.hpp"
#include "math/fields/field.hpp"
#include "math/polynomial/point_sequence.hpp"

namespace math {

template <class F>
class LagrangeDecoder {
 public:
  using Integer = typename Field<F>::Integer;

  // Coefficients through barycentric weights. Fails with DivByZero for a zero abscissa, two equal
  // abscissas, or no abscissas at all.
  static std::expected<LagrangeDecoder, PolynomialError> make(std::vector<F> abscissas) {
    F sum = F::zero();
    std::vector<F> o;
    o.reserve(abscissas.size());
    for (std::size_t i = 0; i < abscissas.size(); ++i) {
      auto inv = abscissas[i].inverse();
      if (!inv) return std::unexpected(PolynomialError(inv.error()));
      const F n = -*inv;
      F den = F::one();
      for (std::size_t j = 0; j < abscissas.size(); ++j)
        if (j != i) den = den * (abscissas[i] - abscissas[j]);
      auto w = den.inverse();
      if (!w) return std::unexpected(PolynomialError(w.error()));
      o.push_back(n * *w);
      sum = sum + o.back();
    }
    auto sum_inv = sum.inverse();
    if (!sum_inv) return std::unexpected(PolynomialError(sum_inv.error()));
    LagrangeDecoder d;
    d.coefficients_.reserve(abscissas.size());
    for (std::size_t i = 0; i < abscissas.size(); ++i) {
      d.index_.emplace(Field<F>::to_integer(abscissas[i]), i);
      d.coefficients_.push_back(o[i] * *sum_inv);
    }
    d.abscissas_ = std::move(abscissas);
    return d;
  }

  const std::vector<F>& abscissas() const { return abscissas_; }
  // The coefficient at zero of an abscissa (its canonical integer), or nullptr when it is not one
  // of the decoder's.
  const F* coefficient(const Integer& x) const {
    const auto it = index_.find(x);
    return it == index_.end() ? nullptr : &coefficients_[it->second];
  }
  // Position of an abscissa in the decoder's order, or nullopt.
  std::optional<std::size_t> position(const Integer& x) const {
    const auto it = index_.find(x);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<F>& coefficients() const { return coefficients_; }

  // Σ coefficient(x)·y over the points. Fails with MismatchedAbscissas unless the points carry
  // each of the decoder's abscissas exactly once (in any order): a wrong count, an unknown
  // abscissa (not reduced first) or a repeated one.
  std::expected<F, PolynomialError> decode(const PointSequence<F>& seq) const {
    const auto& points = seq.points();
    if (points.size() != abscissas_.size()) return std::unexpected(PolynomialError::mismatched_abscissas());
    std::vector<bool> seen(abscissas_.size(), false);
    F acc = F::zero();
    for (const auto& p : points) {
      const auto it = index_.find(p.x);
      if (it == index_.end() || seen[it->second]) return std::unexpected(PolynomialError::mismatched_abscissas());
      seen[it->second] = true;
      acc = acc + coefficients_[it->second] * p.y;
    }
    return acc;
  }

 private:
  LagrangeDecoder() = default;
  std::vector<F> abscissas_;
  std::unordered_map<Integer, std::size_t> index_;
  std::vector<F> coefficients_;
};

}  // namespace math
