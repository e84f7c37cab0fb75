#include "client/managers/dealer/context.hpp"

#include "client/managers/dealer/actions/compute/action.hpp"
#include "client/managers/dealer/actions/permissions/retrieve.hpp"
#include "client/managers/dealer/actions/permissions/update.hpp"
#include "client/managers/dealer/actions/store_program/action.hpp"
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

// The context of an operation whose actions of type `A` run in a registry on `runtime`.
template <class A, class Payload>
OperationContext<Payload> registered(runtime::Runtime& runtime, const basic_types::PartyId& party_id,
                                     const TransportHandle& transport, const DiscoveryHandle& discovery,
                                     const QuoteContext& quote, const PaymentsHandle& payer) {
  return OperationContext<Payload>{
      party_id,  transport,
      discovery, quote,
      payer,     std::make_shared<RegistryDirectory<A, Payload>>(cvm_runtime::registry::Registry<A>(runtime))};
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
      registered<actions::permissions::RetrievePermissionsDealer, dm::RetrievePermissionsDealerMessage>(
          runtime, party_id, t, d, quote, payer),
      operation<dm::RetrieveSecretDealerMessage>("RetrieveDealer", party_id, t, d, quote, payer),
      registered<actions::compute::ComputeDealer, dm::ComputeDealerMessage>(runtime, party_id, t, d, quote, payer),
      registered<actions::store_program::StoreProgramDealer, dm::StoreProgramDealerMessage>(runtime, party_id, t, d,
                                                                                            quote, payer),
      operation<dm::UpdateSecretDealerMessage>("UpdateSecretDealer", party_id, t, d, quote, payer),
      operation<dm::DeleteSecretsDealerMessage>("DeleteSecretsDealer", party_id, t, d, quote, payer),
      registered<actions::permissions::UpdatePermissionsDealer, dm::UpdatePermissionsDealerMessage>(runtime, party_id,
                                                                                                    t, d, quote, payer),
      QueryContext{transport, cluster_discovery},
      quote,
      ScheduledRequests{},
  };
  install_secret_actions(context, runtime);
  return context;
}

cvm_runtime::manager::Standing DealerContext::standing(const cvm_runtime::Uuid& id,
                                                       const basic_types::PartyId& party) const {
  using cvm_runtime::manager::Standing;
  Standing found = Standing::UnknownAction;
  // True at a party; remembers an action that runs without listing `party`.
  auto is_party = [&found](Standing s) {
    if (s == Standing::NotAParty) found = s;
    return s == Standing::Party;
  };
  if (is_party(store_secret.actions->standing(id, party)) ||
      is_party(retrieve_permissions.actions->standing(id, party)) ||
      is_party(retrieve_secret.actions->standing(id, party)) || is_party(compute.actions->standing(id, party)) ||
      is_party(store_program.actions->standing(id, party)) || is_party(update_secret.actions->standing(id, party)) ||
      is_party(delete_secrets.actions->standing(id, party)) ||
      is_party(update_permissions.actions->standing(id, party)) || is_party(quote.registry.standing(id, party)))
    return Standing::Party;
  return found;
}

void DealerContext::stop_actions() const {
  store_secret.actions->stop_all();
  retrieve_permissions.actions->stop_all();
  retrieve_secret.actions->stop_all();
  compute.actions->stop_all();
  store_program.actions->stop_all();
  update_secret.actions->stop_all();
  delete_secrets.actions->stop_all();
  update_permissions.actions->stop_all();
  quote.registry.stop_all();
  std::map<cvm_runtime::Uuid, actask::Reply<api::queries::PoolStatusOutcome>> pending;
  {
    std::lock_guard lock(queries.pending_queries->mutex);
    pending.swap(queries.pending_queries->pending);
  }
  // A request cancelled here leaves its reply unanswered: its requester, finding the client
  // closed, ends with the closed-client text.
  scheduled.close();
}

}  // namespace corvane_client::managers::dealer
