// The factory of one safe prime. Its three instances (64-, 128- and 256-bit) are compiled once,
// each in its own source of this library, and reached through `factory_for`; include this header
// only to name the concrete type (as the factory's own tests do).
#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "cvm_sm/factory/factory.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/outputs/party_output.hpp"

namespace cvm_sm::factory {

template <math::SafePrimeModulus M>
class PrimeStateMachineFactory final : public StateMachineFactory {
 public:
  using Sharer = shamir::ShamirSecretSharer<M>;
  using RecoveryPlan = variables::party_output::RecoveryPlan<M>;

  std::expected<void, StateMachineFactoryError> initialize(basic_types::PartyId local_party,
                                                           std::uint64_t polynomial_degree, Parties parties) override {
    if (sharer_) return std::unexpected(StateMachineFactoryError::already_initialized());
    std::vector<basic_types::PartyId> ascending(parties.begin(), parties.end());
    auto made = Sharer::make(std::move(local_party), polynomial_degree, std::move(parties));
    if (!made) return std::unexpected(StateMachineFactoryError(std::move(made.error())));
    sharer_ = std::make_shared<const Sharer>(std::move(*made));
    // The recovery plan of the parties in ascending order, as the result machines group their
    // answers; none when the sharer's engine refuses them (each recovery then makes its own).
    std::sort(ascending.begin(), ascending.end());
    ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
    if (auto plan = RecoveryPlan::make(*sharer_, std::move(ascending)))
      recovery_plan_ = std::make_shared<const RecoveryPlan>(std::move(*plan));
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
    return make_compute_result_machine<M>(compute::result::ComputeResultState<M>(sharer_, recovery_plan_));
  }

  math::EncodedModulo modulo() const override { return M::tag; }

  // The shared sharer, or none before `initialize`.
  const SharerHandle<M>& sharer() const { return sharer_; }

 private:
  SharerHandle<M> sharer_;
  std::shared_ptr<const RecoveryPlan> recovery_plan_;
};

// A new, empty factory of prime `M`.
template <math::SafePrimeModulus M>
std::unique_ptr<StateMachineFactory> make_prime_factory() {
  return std::make_unique<PrimeStateMachineFactory<M>>();
}

extern template class PrimeStateMachineFactory<math::U64SafePrime>;
extern template class PrimeStateMachineFactory<math::U128SafePrime>;
extern template class PrimeStateMachineFactory<math::U256SafePrime>;
extern template std::unique_ptr<StateMachineFactory> make_prime_factory<math::U64SafePrime>();
extern template std::unique_ptr<StateMachineFactory> make_prime_factory<math::U128SafePrime>();
extern template std::unique_ptr<StateMachineFactory> make_prime_factory<math::U256SafePrime>();

}  // namespace cvm_sm::factory
