// Errors of the Shamir engines and of the secret sharer.
//
// Plain values with `display()`, `debug()` (variant name, carried error's debug form in
// parentheses), `cause()` (display text of the cause, if any) and equality. A variant that carries
// a lower error keeps it whole (`polynomial_error()`, `matrix_error()`, ...), so callers can still
// tell failures apart. None of them holds a share or a secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "basic_types/party.hpp"
#include "math/fields/errors.hpp"

namespace shamir {

// Failure of building an engine or a sharer.
class ShamirConstructionError {
 public:
  enum class Kind : std::uint8_t {
    Interpolation,
    TooManyParties,
    TooHighDegree,
    MatrixBuild,
    Arithmetic,
    DuplicateParty
  };

  ShamirConstructionError(math::PolynomialError e) : kind_(Kind::Interpolation), payload_(std::move(e)) {}  // NOLINT
  ShamirConstructionError(math::TooManyParties e) : kind_(Kind::TooManyParties), payload_(e) {}             // NOLINT
  ShamirConstructionError(math::MatrixError e) : kind_(Kind::MatrixBuild), payload_(std::move(e)) {}        // NOLINT
  static ShamirConstructionError too_high_degree() { return ShamirConstructionError(Kind::TooHighDegree); }
  static ShamirConstructionError arithmetic() { return ShamirConstructionError(Kind::Arithmetic); }
  // A sharer's party list names this party more than once.
  static ShamirConstructionError duplicate_party(basic_types::PartyId party) {
    ShamirConstructionError e(Kind::DuplicateParty);
    e.payload_ = std::move(party);
    return e;
  }

  Kind kind() const { return kind_; }
  const math::PolynomialError* polynomial_error() const { return std::get_if<math::PolynomialError>(&payload_); }
  const math::MatrixError* matrix_error() const { return std::get_if<math::MatrixError>(&payload_); }
  const basic_types::PartyId* party() const { return std::get_if<basic_types::PartyId>(&payload_); }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const ShamirConstructionError&, const ShamirConstructionError&) = default;

 private:
  explicit ShamirConstructionError(Kind k) : kind_(k) {}
  Kind kind_;
  std::variant<std::monostate, math::PolynomialError, math::TooManyParties, math::MatrixError, basic_types::PartyId>
      payload_;
};

// Failure of reconstructing one value with one engine.
class ShamirRecoverError {
 public:
  enum class Kind : std::uint8_t { Interpolation, ECC, Polynomial, PartyNotFound, NotEnoughShares };

  ShamirRecoverError(math::PolynomialError e) : kind_(Kind::Interpolation), payload_(std::move(e)) {}  // NOLINT
  static ShamirRecoverError ecc(math::LagrangeDecodeError e) {
    ShamirRecoverError r(Kind::ECC);
    r.payload_ = std::move(e);
    return r;
  }
  static ShamirRecoverError polynomial(math::PolynomialOperationError e) {
    ShamirRecoverError r(Kind::Polynomial);
    r.payload_ = e;
    return r;
  }
  static ShamirRecoverError party_not_found() { return ShamirRecoverError(Kind::PartyNotFound); }
  // Fewer shares than the polynomial degree + 1: the value is not determined by them.
  static ShamirRecoverError not_enough_shares(std::size_t given, std::size_t needed) {
    ShamirRecoverError r(Kind::NotEnoughShares);
    r.payload_ = Counts{given, needed};
    return r;
  }

  Kind kind() const { return kind_; }
  const math::PolynomialError* polynomial_error() const { return std::get_if<math::PolynomialError>(&payload_); }
  const math::LagrangeDecodeError* decode_error() const { return std::get_if<math::LagrangeDecodeError>(&payload_); }
  const math::PolynomialOperationError* operation_error() const {
    return std::get_if<math::PolynomialOperationError>(&payload_);
  }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const ShamirRecoverError&, const ShamirRecoverError&) = default;

 private:
  struct Counts {
    std::size_t given, needed;
    friend bool operator==(const Counts&, const Counts&) = default;
  };
  explicit ShamirRecoverError(Kind k) : kind_(k) {}
  Kind kind_;
  std::variant<std::monostate, math::PolynomialError, math::LagrangeDecodeError, math::PolynomialOperationError, Counts>
      payload_;
};

// The text of shares that do not lie on one polynomial of the engine's degree, wherever a value is
// recovered from more shares than the degree needs.
inline constexpr std::string_view kInconsistentShares =
    "the shares of the parties do not lie on one polynomial of the cluster's degree";

// Failure of recovering many ring tuples at once.
class SecretSharerError {
 public:
  enum class Kind : std::uint8_t { Recovery, ShareCountMismatch, NoSharesProvided, InconsistentShares };

  SecretSharerError(ShamirRecoverError e) : kind_(Kind::Recovery), recovery_(std::move(e)) {}  // NOLINT
  static SecretSharerError share_count_mismatch() { return SecretSharerError(Kind::ShareCountMismatch); }
  static SecretSharerError no_shares_provided() { return SecretSharerError(Kind::NoSharesProvided); }
  // Shares beyond degree + 1 that disagree with the polynomial of the others (`kInconsistentShares`).
  static SecretSharerError inconsistent_shares() { return SecretSharerError(Kind::InconsistentShares); }

  Kind kind() const { return kind_; }
  const ShamirRecoverError* recovery() const { return recovery_ ? &*recovery_ : nullptr; }

  std::string display() const;
  std::string debug() const;
  std::optional<std::string> cause() const;
  friend bool operator==(const SecretSharerError&, const SecretSharerError&) = default;

 private:
  explicit SecretSharerError(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<ShamirRecoverError> recovery_;
};

}  // namespace shamir
