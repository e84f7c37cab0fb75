#include "common.hpp"

namespace corvane_client::managers::dealer {

namespace secrets {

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
