/*
 * Turns the error values of matrices, polynomials and the Lagrange decoder into text. An error
 * class offers a message for people (display), a constructor-like form (debug) and the text of the
 * error beneath it, if there is one (cause). All three branch on the stored kind, and a kind that
 * wraps another error asks that error for its text, so a message can nest several levels deep. The
 * payload accessors are dereferenced without a test, and are therefore called just under the kind
 * that carries that payload.
 */
#include "math/fields/errors.hpp"

#include <string>

namespace math {

// The two stored numbers are read under Build and Vandermonde alone. For Build they are the entry
// count and the expected product: build(5, 6) gives "given data has 5 entries which does not match
// nrows x ncols = 6".
std::string MatrixError::display() const {
  switch (kind_) {
    case Kind::OperationError:
      return "operation error: " + DivByZero{}.display();
    case Kind::IndexNotFound:
      return "index not found";
    case Kind::Arithmetic:
      return "interger overflow/underflow";
    case Kind::Build:
      return "error building matrix, given data has " + std::to_string(a_) +
             " entries which does not match nrows x ncols = " + std::to_string(b_);
    case Kind::Vandermonde:
      return "error building vandermonde matrix, given nrows " + std::to_string(a_) +
             " larger than number of abscissas " + std::to_string(b_);
    case Kind::Singular:
      return "singular matrix can't be inverted";
  }
  // Reached if kind_ holds none of the listed values. Without this return, control would run off
  // the end of a function that must return a string, which is undefined behaviour.
  return "matrix error";
}

std::string MatrixError::debug() const {
  switch (kind_) {
    case Kind::OperationError:
      return "OperationError(DivByZero)";
    case Kind::IndexNotFound:
      return "IndexNotFound";
    case Kind::Arithmetic:
      return "Arithmetic";
    case Kind::Build:
      return "Build(" + std::to_string(a_) + ", " + std::to_string(b_) + ")";
    case Kind::Vandermonde:
      return "Vandermonde(" + std::to_string(a_) + ", " + std::to_string(b_) + ")";
    case Kind::Singular:
      return "Singular";
  }
  return "MatrixError";
}

// Must name the same kinds that wrap an error in display() and debug(). A new wrapping kind that
// is not added here would report no cause.
std::optional<std::string> MatrixError::cause() const {
  if (kind_ == Kind::OperationError) return DivByZero{}.display();
  return std::nullopt;
}

std::string display(PolynomialOperationError e) {
  switch (e) {
    case PolynomialOperationError::DivByZero:
      return "division by zero";
    case PolynomialOperationError::CoefficientNotFound:
      return "polynomial coefficient not found";
    case PolynomialOperationError::IntegerOverflow:
      return "integer overflow";
  }
  return "polynomial operation error";
}

std::string debug(PolynomialOperationError e) {
  switch (e) {
    case PolynomialOperationError::DivByZero:
      return "DivByZero";
    case PolynomialOperationError::CoefficientNotFound:
      return "CoefficientNotFound";
    case PolynomialOperationError::IntegerOverflow:
      return "IntegerOverflow";
  }
  return "PolynomialOperationError";
}

std::string PolynomialError::display() const {
  switch (kind_) {
    case Kind::DivByZero:
      return "division by zero";
    case Kind::Polynomial:
      // The math:: prefix is required: inside the class, a plain display would find the member
      // function, which takes no argument, and hide the free function.
      return "polynomial error: " + math::display(*operation_error());
    case Kind::EmptySequence:
      return "empty point sequence";
    case Kind::CoefficientNotFound:
      return "lagrange polynomial coefficient not found";
    case Kind::DuplicateAbscissas:
      return "point sequence has duplicate abscissas";
    case Kind::MismatchedAbscissas:
      return "point sequence has mismatched abscissas";
    case Kind::MatrixError:
      // The message leaves out what went wrong in the matrix. That detail is available from
      // cause() and debug().
      return "error constructing matrix";
  }
  return "polynomial error";
}

std::string PolynomialError::debug() const {
  switch (kind_) {
    case Kind::DivByZero:
      return "DivByZero";
    case Kind::Polynomial:
      return "Polynomial(" + math::debug(*operation_error()) + ")";
    case Kind::EmptySequence:
      return "EmptySequence";
    case Kind::CoefficientNotFound:
      return "CoefficientNotFound";
    case Kind::DuplicateAbscissas:
      return "DuplicateAbscissas";
    case Kind::MismatchedAbscissas:
      return "MismatchedAbscissas";
    case Kind::MatrixError:
      return "MatrixError(" + matrix()->debug() + ")";
  }
  return "PolynomialError";
}

// For an arithmetic matrix error, display() stays general while this returns the matrix error's
// own message.
std::optional<std::string> PolynomialError::cause() const {
  if (kind_ == Kind::Polynomial) return math::display(*operation_error());
  if (kind_ == Kind::MatrixError) return matrix()->display();
  return std::nullopt;
}

std::string LagrangeDecodeError::display() const {
  switch (kind_) {
    case Kind::Unrecoverable:
      return "unrecoverable: too many errors to recover";
    case Kind::EmptySequence:
      return "empty sequence";
    case Kind::HasDuplicates:
      return "has duplicate abscissas";
    case Kind::IntegerOverflow:
      return "integer overflow";
    case Kind::FailedInterpolation:
      // With an empty-sequence error inside, this yields "interpolation failed: empty point
      // sequence", and cause() yields the part after the colon.
      return "interpolation failed: " + interpolation_error()->display();
    case Kind::PolyError:
      return "polynomial operation error: " + math::display(*operation_error());
  }
  return "lagrange decode error";
}

std::string LagrangeDecodeError::debug() const {
  switch (kind_) {
    case Kind::Unrecoverable:
      return "Unrecoverable";
    case Kind::EmptySequence:
      return "EmptySequence";
    case Kind::HasDuplicates:
      return "HasDuplicates";
    case Kind::IntegerOverflow:
      return "IntegerOverflow";
    case Kind::FailedInterpolation:
      return "FailedInterpolation(" + interpolation_error()->debug() + ")";
    case Kind::PolyError:
      return "PolyError(" + math::debug(*operation_error()) + ")";
  }
  return "LagrangeDecodeError";
}

// Goes down one level. If the interpolation error itself wraps a matrix error, the result is that
// error's display(), not the matrix text.
std::optional<std::string> LagrangeDecodeError::cause() const {
  if (kind_ == Kind::FailedInterpolation) return interpolation_error()->display();
  if (kind_ == Kind::PolyError) return math::display(*operation_error());
  return std::nullopt;
}

}  // namespace math
