// A small dense matrix of field elements, stored column by column, that never changes once built.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "math/fields/errors.hpp"

namespace math {

template <class F>
class Matrix {
 public:
  // The matrix of `elements` in column-major order (row r, column c at c·nrows + r). Fails with
  // Build when the element count is not ncols × nrows.
  static std::expected<Matrix, MatrixError> make(std::vector<F> elements, std::uint16_t ncols, std::uint16_t nrows) {
    const std::uint32_t product = std::uint32_t{ncols} * std::uint32_t{nrows};  // cannot overflow 32 bits
    if (elements.size() != product) return std::unexpected(MatrixError::build(elements.size(), product));
    return Matrix(std::move(elements), ncols, nrows);
  }

  // The Vandermonde matrix of the abscissas, in their order: column c holds x_c^0 .. x_c^(nrows−1).
  // Fails with Vandermonde when there are fewer abscissas than rows, with Arithmetic when there
  // are more than 65535 abscissas.
  static std::expected<Matrix, MatrixError> vandermonde(std::span<const F> abscissas, std::uint16_t nrows) {
    if (abscissas.size() < nrows) return std::unexpected(MatrixError::vandermonde(nrows, abscissas.size()));
    if (abscissas.size() > 0xffff) return std::unexpected(MatrixError::arithmetic());
    std::vector<F> elements;
    elements.reserve(abscissas.size() * nrows);
    for (const F& x : abscissas) {
      F p = F::one();
      for (std::uint16_t r = 0; r < nrows; ++r) {
        elements.push_back(p);
        p = p * x;
      }
    }
    return make(std::move(elements), static_cast<std::uint16_t>(abscissas.size()), nrows);
  }

  std::uint16_t ncols() const { return ncols_; }
  std::uint16_t nrows() const { return nrows_; }
  const std::vector<F>& elements() const { return elements_; }
  const F& at(std::uint16_t row, std::uint16_t col) const { return elements_[std::size_t{col} * nrows_ + row]; }

  friend bool operator==(const Matrix&, const Matrix&) = default;

 private:
  Matrix(std::vector<F> e, std::uint16_t ncols, std::uint16_t nrows)
      : elements_(std::move(e)), ncols_(ncols), nrows_(nrows) {}
  std::vector<F> elements_;
  std::uint16_t ncols_ = 0;
  std::uint16_t nrows_ = 0;
};

}  // namespace math
