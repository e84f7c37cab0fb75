// Points (abscissa, share) and the direct evaluation at zero of the polynomial through them.
#pragma once

#include <expected>
#include <vector>

#include "math/fields/errors.hpp"
#include "math/fields/field.hpp"

namespace math {

template <class F>
struct Point {
  typename Field<F>::Integer x;
  F y;
  friend bool operator==(const Point&, const Point&) = default;
};

template <class F>
class PointSequence {
 public:
  PointSequence() = default;

  void push(Point<F> p) { points_.push_back(std::move(p)); }
  void reserve(std::size_t n) { points_.reserve(n); }
  const std::vector<Point<F>>& points() const { return points_; }

  // The Lagrange coefficient at zero of every point, in order: λ_i = Π_{j≠i} (0 − x_j) / (x_i − x_j).
  // Fails with EmptySequence for no points and DivByZero when two points share an abscissa.
  // Abscissas are public, so only they decide the work done.
  std::expected<std::vector<F>, PolynomialError> coefficients_at_zero() const {
    if (points_.empty()) return std::unexpected(PolynomialError::empty_sequence());
    std::vector<F> xs;
    xs.reserve(points_.size());
    for (const auto& p : points_) xs.push_back(Field<F>::from_integer(p.x));
    std::vector<F> out;
    out.reserve(points_.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      F num = F::one(), den = F::one();
      for (std::size_t j = 0; j < xs.size(); ++j) {
        if (j == i) continue;
        den = den * (xs[i] - xs[j]);
        num = num * (-xs[j]);
      }
      auto q = num.div(den);
      if (!q) return std::unexpected(PolynomialError(q.error()));
      out.push_back(*q);
    }
    return out;
  }

  // Σ y_i · λ_i; fails as coefficients_at_zero fails.
  std::expected<F, PolynomialError> interpolate_at_zero() const {
    auto lambdas = coefficients_at_zero();
    if (!lambdas) return std::unexpected(lambdas.error());
    F acc = F::zero();
    for (std::size_t i = 0; i < points_.size(); ++i) acc = acc + (*lambdas)[i] * points_[i].y;
    return acc;
  }

 private:
  std::vector<Point<F>> points_;
};

}  // namespace math
