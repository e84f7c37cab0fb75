#include "shamir/errors.hpp"

namespace shamir {

std::string ShamirConstructionError::display() const {
  switch (kind_) {
    case Kind::Interpolation:
      return polynomial_error()->display();
    case Kind::TooManyParties:
      return math::TooManyParties{}.display();
    case Kind::TooHighDegree:
      return "polynomial degree too high for provided parties";
    case Kind::MatrixBuild:
      return "failed constructing matrix: " + matrix_error()->display();
    case Kind::Arithmetic:
      return "interger overflow/underflow";
    case Kind::DuplicateParty:
      return "party listed more than once: " + party()->to_base58();
  }
  return "shamir construction error";
}

std::string ShamirConstructionError::debug() const {
  switch (kind_) {
    case Kind::Interpolation:
      return "Interpolation(" + polynomial_error()->debug() + ")";
    case Kind::TooManyParties:
      return "TooManyParties(TooManyParties)";
    case Kind::TooHighDegree:
      return "TooHighDegree";
    case Kind::MatrixBuild:
      return "MatrixBuild(" + matrix_error()->debug() + ")";
    case Kind::Arithmetic:
      return "Arithmetic";
    case Kind::DuplicateParty:
      return "DuplicateParty(" + party()->debug() + ")";
  }
  return "ShamirConstructionError";
}

std::optional<std::string> ShamirConstructionError::cause() const {
  switch (kind_) {
    case Kind::Interpolation:
      return polynomial_error()->cause();  // transparent
    case Kind::MatrixBuild:
      return matrix_error()->display();
    default:
      return std::nullopt;
  }
}

std::string ShamirRecoverError::display() const {
  switch (kind_) {
    case Kind::Interpolation:
      return polynomial_error()->display();
    case Kind::ECC:
      return decode_error()->display();
    case Kind::Polynomial:
      return math::display(*operation_error());
    case Kind::PartyNotFound:
      return "party not found";
    case Kind::NotEnoughShares: {
      const auto& c = std::get<Counts>(payload_);
      return "not enough shares: " + std::to_string(c.given) + " given, at least " + std::to_string(c.needed) +
             " needed";
    }
  }
  return "shamir recover error";
}

std::string ShamirRecoverError::debug() const {
  switch (kind_) {
    case Kind::Interpolation:
      return "Interpolation(" + polynomial_error()->debug() + ")";
    case Kind::ECC:
      return "ECC(" + decode_error()->debug() + ")";
    case Kind::Polynomial:
      return "Polynomial(" + math::debug(*operation_error()) + ")";
    case Kind::PartyNotFound:
      return "PartyNotFound";
    case Kind::NotEnoughShares: {
      const auto& c = std::get<Counts>(payload_);
      return "NotEnoughShares { given: " + std::to_string(c.given) + ", needed: " + std::to_string(c.needed) + " }";
    }
  }
  return "ShamirRecoverError";
}

std::optional<std::string> ShamirRecoverError::cause() const {
  switch (kind_) {
    case Kind::Interpolation:
      return polynomial_error()->cause();
    case Kind::ECC:
      return decode_error()->cause();
    default:
      return std::nullopt;  // PolynomialOperationError carries no cause of its own
  }
}

std::string SecretSharerError::display() const {
  switch (kind_) {
    case Kind::Recovery:
      return recovery_->display();
    case Kind::ShareCountMismatch:
      return "share count mismatch";
    case Kind::NoSharesProvided:
      return "no shares provided";
    case Kind::InconsistentShares:
      return std::string(kInconsistentShares);
  }
  return "secret sharer error";
}

std::string SecretSharerError::debug() const {
  switch (kind_) {
    case Kind::Recovery:
      return "Recovery(" + recovery_->debug() + ")";
    case Kind::ShareCountMismatch:
      return "ShareCountMismatch";
    case Kind::NoSharesProvided:
      return "NoSharesProvided";
    case Kind::InconsistentShares:
      return "InconsistentShares";
  }
  return "SecretSharerError";
}

std::optional<std::string> SecretSharerError::cause() const {
  if (kind_ == Kind::Recovery) return recovery_->cause();
  return std::nullopt;
}

}  // namespace shamir
