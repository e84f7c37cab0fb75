// Failures of the state-machine factories.
//
// `StateMachineFactoryError` (of `initialize`): `Shamir` ("shamir: " + the sharer's construction
// error, which is its cause) or `AlreadyInitialized` ("already initialized"). `FactoryNotInitialized`
// (of the build operations) carries nothing; callers treat it as a broken invariant and stop the
// operation with "factory not initialized". Plain values.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "shamir/errors.hpp"

namespace cvm_sm::factory {

class StateMachineFactoryError {
 public:
  struct AlreadyInitialized {
    friend bool operator==(const AlreadyInitialized&, const AlreadyInitialized&) = default;
  };
  StateMachineFactoryError(shamir::ShamirConstructionError e) : v_(std::move(e)) {}  // NOLINT
  StateMachineFactoryError(AlreadyInitialized e) : v_(e) {}                          // NOLINT
  static StateMachineFactoryError already_initialized() { return AlreadyInitialized{}; }

  bool is_already_initialized() const { return std::holds_alternative<AlreadyInitialized>(v_); }
  const shamir::ShamirConstructionError* shamir() const { return std::get_if<shamir::ShamirConstructionError>(&v_); }

  std::string display() const {
    if (const auto* e = shamir()) return "shamir: " + e->display();
    return "already initialized";
  }
  std::string debug() const {
    if (const auto* e = shamir()) return "Shamir(" + e->debug() + ")";
    return "AlreadyInitialized";
  }
  std::optional<std::string> cause() const {
    if (const auto* e = shamir()) return e->display();
    return std::nullopt;
  }
  friend bool operator==(const StateMachineFactoryError&, const StateMachineFactoryError&) = default;

 private:
  std::variant<shamir::ShamirConstructionError, AlreadyInitialized> v_;
};

struct FactoryNotInitialized {
  std::string display() const { return "factory not initialized"; }
  std::string debug() const { return "FactoryNotInitialized"; }
  std::optional<std::string> cause() const { return std::nullopt; }
  friend bool operator==(const FactoryNotInitialized&, const FactoryNotInitialized&) = default;
};

}  // namespace cvm_sm::factory
