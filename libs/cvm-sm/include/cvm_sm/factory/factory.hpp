// The state-machine factories: `factory_for` picks a new, empty factory for a cluster's prime
// (only the 64-, 128- and 256-bit safe primes have one; the caller turns "none" into "not a safe
// prime"); `initialize` builds the cluster's sharer once; each build operation makes one boxed
// machine with a further reference to that sharer.
//
// A factory is a value owned by its caller and used by one task at a time; the sharer it holds is
// immutable and shared read-only, through a thread-safe reference count, with every machine built
// from it. Nothing is cached between calls of `factory_for`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_sm/factory/errors.hpp"
#include "cvm_sm/machines.hpp"
#include "math/modular/encoding.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/secrets/particle.hpp"

namespace cvm_sm::factory {

using Secrets = variables::particle::Secrets;
using Parties = std::vector<basic_types::PartyId>;

class StateMachineFactory {
 public:
  virtual ~StateMachineFactory() = default;

  // Builds the sharer of the factory's prime; `AlreadyInitialized` when it has one (which stays),
  // `Shamir` when it cannot be built (the factory stays empty and may be initialised again).
  virtual std::expected<void, StateMachineFactoryError> initialize(basic_types::PartyId local_party,
                                                                   std::uint64_t polynomial_degree,
                                                                   Parties parties) = 0;
  virtual std::expected<StoreSecretDealerMachine, FactoryNotInitialized> build_store_secret_dealer(
      Secrets secrets, Parties parties) const = 0;
  virtual std::expected<RetrieveSecretDealerMachine, FactoryNotInitialized> build_retrieve_secret_dealer() const = 0;
  virtual std::expected<UpdateSecretDealerMachine, FactoryNotInitialized> build_update_secret_dealer(
      Secrets secrets, Parties parties) const = 0;
  virtual std::expected<ComputeDealerMachine, FactoryNotInitialized> build_compute_dealer(Secrets secrets,
                                                                                          Parties parties) const = 0;
  virtual std::expected<ComputeResultMachine, FactoryNotInitialized> build_compute_result() const = 0;

  // The prime this factory builds for.
  virtual math::EncodedModulo modulo() const = 0;
};

template <math::SafePrimeModulus M>
class PrimeStateMachineFactory final : public StateMachineFactory {
 public:
  using Sharer = shamir::ShamirSecretSharer<M>;

  std::expected<void, StateMachineFactoryError> initialize(basic_types::PartyId local_party,
                                                           std::uint64_t polynomial_degree, Parties parties) override {
    if (sharer_) return std::unexpected(StateMachineFactoryError::already_initialized());
    auto made = Sharer::make(std::move(local_party), polynomial_degree, std::move(parties));
    if (!made) return std::unexpected(StateMachineFactoryError(std::move(made.error())));
    sharer_ = std::make_shared<const Sharer>(std::move(*made));
    return {};
  }

  std::expected<StoreSecretDealerMachine, FactoryNotInitialized> build_store_secret_dealer(
      Secrets secrets, Parties parties) const override {
    if (!sharer_) return std::unexpected(FactoryNotInitialized{});
    return StoreSecretDealerMachine::make(
        store_secret::dealer::StoreDealerState<M>(std::move(secrets), std::move(parties), sharer_));
  }
  std::expected<RetrieveSecretDealerMachine, FactoryNotInitialized> build_retrieve_secret_dealer() const override {
    if (!sharer_) return std::unexpected(FactoryNotInitialized{});
    return RetrieveSecretDealerMachine::make(retrieve::dealer::RetrieveDealerState<M>(sharer_));
  }
  std::expected<UpdateSecretDealerMachine, FactoryNotInitialized> build_update_secret_dealer(
      Secrets secrets, Parties parties) const override {
    if (!sharer_) return std::unexpected(FactoryNotInitialized{});
    return UpdateSecretDealerMachine::make(
        update_secret::dealer::UpdateDealerState<M>(std::move(secrets), std::move(parties), sharer_));
  }
  std::expected<ComputeDealerMachine, FactoryNotInitialized> build_compute_dealer(Secrets secrets,
                                                                                  Parties parties) const override {
    if (!sharer_) return std::unexpected(FactoryNotInitialized{});
    return ComputeDealerMachine::make(
        compute::dealer::ComputeDealerState<M>(std::move(secrets), std::move(parties), sharer_));
  }
  std::expected<ComputeResultMachine, FactoryNotInitialized> build_compute_result() const override {
    if (!sharer_) return std::unexpected(FactoryNotInitialized{});
    return make_compute_result_machine<M>(compute::result::ComputeResultState<M>(sharer_));
  }

  math::EncodedModulo modulo() const override { return M::tag; }

  // The shared sharer, or none before `initialize`.
  const SharerHandle<M>& sharer() const { return sharer_; }

 private:
  SharerHandle<M> sharer_;
};

// A new, empty factory for the three safe primes; none for any other prime kind.
inline std::unique_ptr<StateMachineFactory> factory_for(const math::EncodedModulo& modulo) {
  switch (modulo) {
    case math::EncodedModulo::U64SafePrime:
      return std::make_unique<PrimeStateMachineFactory<math::U64SafePrime>>();
    case math::EncodedModulo::U128SafePrime:
      return std::make_unique<PrimeStateMachineFactory<math::U128SafePrime>>();
    case math::EncodedModulo::U256SafePrime:
      return std::make_unique<PrimeStateMachineFactory<math::U256SafePrime>>();
    default:
      return nullptr;
  }
}

}  // namespace cvm_sm::factory
