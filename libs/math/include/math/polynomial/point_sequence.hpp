// Points (abscissa, share) and the direct evaluation at zero of the polynomial through them.
#pragma once

#include <expected>
#include <type_traits>
#include <vector>

#include "core/secret_bytes.hpp"
#include "math/fields/errors.hpp"
#include "math/fields/field.hpp"

namespace math {

template <class F>
struct Point {
  typename Field<F>::Integer x;
  F y;
  friend bool operator==(const Point&, const Point&) = default;
};

// The ordinates are shares: the buffer is wiped when the sequence is released.
template <class F>
class PointSequence {
 public:
  PointSequence() = default;
  PointSequence(const PointSequence&) = default;
  PointSequence(PointSequence&&) noexcept = default;
  PointSequence& operator=(const PointSequence& other) {
    if (this != &other) {
      wipe();
      points_ = other.points_;
    }
    return *this;
  }
  PointSequence& operator=(PointSequence&& other) noexcept {
    if (this != &other) {
      wipe();
      points_ = std::move(other.points_);
    }
    return *this;
  }
  ~PointSequence() { wipe(); }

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
    // num_i / den_i for every i with a single inversion: the inverse of Π den_i, then the
    // prefix products peel off each den_i⁻¹. A zero den_i makes the product zero.
    const std::size_t n = xs.size();
    std::vector<F> nums(n, F::one()), dens(n, F::one());
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        dens[i] = dens[i] * (xs[i] - xs[j]);
        nums[i] = nums[i] * (-xs[j]);
      }
    }
    std::vector<F> prefix(n + 1, F::one());  // prefix[i] = den_0 ⋯ den_(i−1)
    for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] * dens[i];
    auto inv = prefix[n].inverse();
    if (!inv) return std::unexpected(PolynomialError(inv.error()));
    std::vector<F> out(n);
    F rest = *inv;  // (den_0 ⋯ den_i)⁻¹ as i runs down
    for (std::size_t i = n; i-- > 0;) {
      out[i] = nums[i] * (rest * prefix[i]);
      rest = rest * dens[i];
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
  void wipe() noexcept {
    static_assert(std::is_trivially_copyable_v<Point<F>>);
    if (!points_.empty()) core::secure_wipe(points_.data(), points_.size() * sizeof(Point<F>));
  }
  std::vector<Point<F>> points_;
};

}  // namespace math
