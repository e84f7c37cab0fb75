#include "common.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace corvane_client::managers::dealer {

namespace secrets {

namespace {

// One cluster view and its initialised factory.
struct CachedFactory {
  math::EncodedModulo prime;
  std::uint64_t degree;
  basic_types::PartyId party;
  std::vector<basic_types::PartyId> parties;
  Factory factory;
};

constexpr std::size_t kCachedViews = 8;

}  // namespace

std::expected<Factory, std::string> initialized_factory(const api::DiscoveryResult& discovery,
                                                        const basic_types::PartyId& party,
                                                        const std::vector<basic_types::PartyId>& parties) {
  static std::mutex mutex;
  static std::deque<CachedFactory> cache;
  auto same = [&](const CachedFactory& c) {
    return c.prime == discovery.prime && c.degree == discovery.polynomial_degree && c.party == party &&
           c.parties == parties;
  };
  {
    std::lock_guard lock(mutex);
    if (auto it = std::find_if(cache.begin(), cache.end(), same); it != cache.end()) return it->factory;
  }
  Factory factory(cvm_sm::factory::factory_for(discovery.prime));
  if (!factory) return std::unexpected(std::string("not a safe prime"));
  if (auto made = factory->initialize(party, discovery.polynomial_degree, parties); !made)
    return std::unexpected(made.error().display());
  std::lock_guard lock(mutex);
  if (std::find_if(cache.begin(), cache.end(), same) == cache.end()) {
    if (cache.size() == kCachedViews) cache.pop_front();
    cache.push_back({discovery.prime, discovery.polynomial_degree, party, parties, factory});
  }
  return factory;
}

variables::particle::Secrets machine_secrets(api::EncodedSecrets encoded) {
  variables::particle::Secrets out;
  for (auto& [name, secret] : encoded)
    out.emplace(execution_engine::jit_compiler::SecretReferenceIdentifier{name, 0, 0}, std::move(secret));
  return out;
}

payments::PreprocessingElementRequirements booking_requirements(
    const cvm_runtime::messages::PreprocessingElementRequirements& quoted) {
  payments::PreprocessingElementRequirements out;
  for (const auto& [element, count] : quoted.requirements)
    out.counts.emplace(static_cast<payments::PreprocessingElement>(element), count);
  return out;
}

}  // namespace secrets

void install_secret_actions(DealerContext& context, runtime::Runtime& runtime) {
  using cvm_runtime::registry::Registry;
  context.store_secret.actions =
      std::make_shared<RegistryDirectory<actions::StoreSecretDealer, dm::StoreSecretDealerMessage>>(
          Registry<actions::StoreSecretDealer>(runtime));
  context.update_secret.actions =
      std::make_shared<RegistryDirectory<actions::UpdateSecretDealer, dm::UpdateSecretDealerMessage>>(
          Registry<actions::UpdateSecretDealer>(runtime));
  context.retrieve_secret.actions =
      std::make_shared<RegistryDirectory<actions::RetrieveDealer, dm::RetrieveSecretDealerMessage>>(
          Registry<actions::RetrieveDealer>(runtime));
  context.delete_secrets.actions =
      std::make_shared<RegistryDirectory<actions::DeleteSecretsDealer, dm::DeleteSecretsDealerMessage>>(
          Registry<actions::DeleteSecretsDealer>(runtime));
}

}  // namespace corvane_client::managers::dealer
