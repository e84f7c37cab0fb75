// Errors of the field machinery: element division, matrices, point sequences and Lagrange decoding.
//
// Each is a plain value with `display()` (its fixed phrase, then the carried error's text where the
// variant says so), `debug()` (variant name, carried error's debug form in parentheses), `cause()`
// (the display text of the carried error that counts as the cause, if any) and equality over the
// variant and its payload. None holds secret data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace math {

// A division or inversion with a zero divisor.
struct DivByZero {
  std::string display() const { return "division by zero"; }
  std::string debug() const { return "DivByZero"; }
  std::optional<std::string> cause() const { return std::nullopt; }
  friend bool operator==(const DivByZero&, const DivByZero&) = default;
};

// More parties than a field has abscissas for.
struct TooManyParties {
  std::string display() const { return "too many parties"; }
  std::string debug() const { return "TooManyParties"; }
  std::optional<std::string> cause() const { return std::nullopt; }
  friend bool operator==(const TooManyParties&, const TooManyParties&) = default;
};

// Failure of building or using a matrix.
class MatrixError {
 public:
  enum class Kind : std::uint8_t { OperationError, IndexNotFound, Arithmetic, Build, Vandermonde, Singular };

  static MatrixError operation_error(DivByZero) { return MatrixError(Kind::OperationError); }
  static MatrixError index_not_found() { return MatrixError(Kind::IndexNotFound); }
  static MatrixError arithmetic() { return MatrixError(Kind::Arithmetic); }
  // Element count given, and the product nrows × ncols it should have matched.
  static MatrixError build(std::size_t elements, std::size_t product) {
    return MatrixError(Kind::Build, elements, product);
  }
  // Rows requested, and the number of abscissas available.
  static MatrixError vandermonde(std::size_t nrows, std::size_t abscissas) {
    return MatrixError(Kind::Vandermonde, nrows, abscissas);
  }
  static MatrixError singular() { return MatrixError(Kind::Singular); }

  Kind kind() const { return kind_; }
  std::size_t first() const { return a_; }
  std::size_t second() const { return b_; }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const MatrixError&, const MatrixError&) = default;

 private:
  explicit MatrixError(Kind k, std::size_t a = 0, std::size_t b = 0) : kind_(k), a_(a), b_(b) {}
  Kind kind_;
  std::size_t a_, b_;
};

// Failure of one polynomial operation.
enum class PolynomialOperationError : std::uint8_t { DivByZero, CoefficientNotFound, IntegerOverflow };
std::string display(PolynomialOperationError e);
std::string debug(PolynomialOperationError e);

// Failure of point sequences, Lagrange coefficients and matrix building.
class PolynomialError {
 public:
  enum class Kind : std::uint8_t {
    DivByZero,
    Polynomial,
    EmptySequence,
    CoefficientNotFound,
    DuplicateAbscissas,
    MismatchedAbscissas,
    MatrixError,
  };

  PolynomialError(DivByZero) : kind_(Kind::DivByZero) {}  // NOLINT: the conversion is intended
  static PolynomialError div_by_zero() { return PolynomialError(Kind::DivByZero); }
  static PolynomialError polynomial(PolynomialOperationError e) { return PolynomialError(Kind::Polynomial, e); }
  static PolynomialError empty_sequence() { return PolynomialError(Kind::EmptySequence); }
  static PolynomialError coefficient_not_found() { return PolynomialError(Kind::CoefficientNotFound); }
  static PolynomialError duplicate_abscissas() { return PolynomialError(Kind::DuplicateAbscissas); }
  static PolynomialError mismatched_abscissas() { return PolynomialError(Kind::MismatchedAbscissas); }
  static PolynomialError matrix_error(MatrixError e) { return PolynomialError(Kind::MatrixError, std::move(e)); }

  Kind kind() const { return kind_; }
  // The carried error of Polynomial / MatrixError; nullptr for the other variants.
  const PolynomialOperationError* operation_error() const { return std::get_if<PolynomialOperationError>(&payload_); }
  const MatrixError* matrix() const { return std::get_if<MatrixError>(&payload_); }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const PolynomialError&, const PolynomialError&) = default;

 private:
  using Payload = std::variant<std::monostate, PolynomialOperationError, MatrixError>;
  explicit PolynomialError(Kind k, Payload p = {}) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  Payload payload_;
};

// Failure of error-correcting Lagrange decoding (carried by the Shamir recovery error).
class LagrangeDecodeError {
 public:
  enum class Kind : std::uint8_t {
    Unrecoverable,
    EmptySequence,
    HasDuplicates,
    IntegerOverflow,
    FailedInterpolation,
    PolyError,
  };

  static LagrangeDecodeError unrecoverable() { return LagrangeDecodeError(Kind::Unrecoverable); }
  static LagrangeDecodeError empty_sequence() { return LagrangeDecodeError(Kind::EmptySequence); }
  static LagrangeDecodeError has_duplicates() { return LagrangeDecodeError(Kind::HasDuplicates); }
  static LagrangeDecodeError integer_overflow() { return LagrangeDecodeError(Kind::IntegerOverflow); }
  static LagrangeDecodeError failed_interpolation(PolynomialError e) {
    return LagrangeDecodeError(Kind::FailedInterpolation, std::move(e));
  }
  static LagrangeDecodeError poly_error(PolynomialOperationError e) { return LagrangeDecodeError(Kind::PolyError, e); }

  Kind kind() const { return kind_; }
  const PolynomialError* interpolation_error() const { return std::get_if<PolynomialError>(&payload_); }
  const PolynomialOperationError* operation_error() const { return std::get_if<PolynomialOperationError>(&payload_); }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const LagrangeDecodeError&, const LagrangeDecodeError&) = default;

 private:
  using Payload = std::variant<std::monostate, PolynomialError, PolynomialOperationError>;
  explicit LagrangeDecodeError(Kind k, Payload p = {}) : kind_(k), payload_(std::move(p)) {}
  Kind kind_;
  Payload payload_;
};

}  // namespace math
