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

// A new, empty factory for the three safe primes; none for any other prime kind. The factories of
// each prime are compiled once, in this library (cvm_sm/factory/prime_factory.hpp).
std::unique_ptr<StateMachineFactory> factory_for(const math::EncodedModulo& modulo);

}  // namespace cvm_sm::factory
