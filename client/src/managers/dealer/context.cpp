#include "client/managers/dealer/context.hpp"

#include "client/managers/dealer/secrets.hpp"

namespace corvane_client::managers::dealer {

namespace {

template <class Payload>
OperationContext<Payload> operation(const char* action_type, const basic_types::PartyId& party_id,
                                    const TransportHandle& transport, const DiscoveryHandle& discovery,
                                    const QuoteContext& quote, const PaymentsHandle& payer) {
  return OperationContext<Payload>{party_id, transport, discovery,
                                   quote,    payer,     std::make_shared<EmptyDirectory<Payload>>(action_type)};
}

}  // namespace

DealerContext DealerContext::make(runtime::Runtime& runtime, TransportHandle transport, basic_types::PartyId party_id,
                                  DiscoveryHandle cluster_discovery, PaymentsHandle payer,
                                  std::shared_ptr<actask::Clock> clock) {
  QuoteContext quote{transport, cvm_runtime::registry::Registry<actions::quote::QuoteAction>(runtime),
                     std::move(clock)};
  const auto& t = transport;
  const auto& d = cluster_discovery;
  DealerContext context{
      operation<dm::StoreSecretDealerMessage>("StoreSecretDealer", party_id, t, d, quote, payer),
      operation<dm::RetrievePermissionsDealerMessage>("RetrievePermissionsDealer", party_id, t, d, quote, payer),
      operation<dm::RetrieveSecretDealerMessage>("RetrieveDealer", party_id, t, d, quote, payer),
      operation<dm::ComputeDealerMessage>("ComputeDealer", party_id, t, d, quote, payer),
      operation<dm::StoreProgramDealerMessage>("StoreProgramDealer", party_id, t, d, quote, payer),
      operation<dm::UpdateSecretDealerMessage>("UpdateSecretDealer", party_id, t, d, quote, payer),
      operation<dm::DeleteSecretsDealerMessage>("DeleteSecretsDealer", party_id, t, d, quote, payer),
      operation<dm::UpdatePermissionsDealerMessage>("UpdatePermissionsDealer", party_id, t, d, quote, payer),
      QueryContext{transport, cluster_discovery},
      quote,
  };
  install_secret_actions(context, runtime);
  return context;
}

bool DealerContext::admits(const cvm_runtime::Uuid& id, const basic_types::PartyId& party) const {
  return store_secret.actions->admits(id, party) || retrieve_permissions.actions->admits(id, party) ||
         retrieve_secret.actions->admits(id, party) || compute.actions->admits(id, party) ||
         store_program.actions->admits(id, party) || update_secret.actions->admits(id, party) ||
         delete_secrets.actions->admits(id, party) || update_permissions.actions->admits(id, party) ||
         quote.registry.admits(id, party);
}

}  // namespace corvane_client::managers::dealer
