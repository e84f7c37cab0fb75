// Everything the dealer side needs to run operations: the shared services (transport, cluster
// discovery, payments), the client's own party, and per operation kind the directory of its
// running actions.
//
// Built once at client start-up and cloned into every copy of the dealer manager. Every handle,
// registry and table inside is reference-counted, so clones share them: an action spawned through
// one copy is found through another. Each operation kind has its own directory, so two kinds never
// collide on an action identifier; the three paid operations share the quote context, so a quote
// started by any of them is found by the `QuoteResponse` route.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "actask/clock.hpp"
#include "actask/reply.hpp"
#include "basic_types/party.hpp"
#include "client/managers/dealer/actions/quote/action.hpp"
#include "client/managers/dealer/api/queries.hpp"
#include "client/managers/dealer/directory.hpp"
#include "client/managers/dealer/scheduled_requests.hpp"
#include "cvm_runtime/manager/standing.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "cvm_runtime/services/cluster_discovery/cluster_discovery.hpp"
#include "cvm_runtime/services/payments/payments_service.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "payments/msg.hpp"

namespace corvane_client::managers::dealer {

namespace dm = cvm_runtime::managers::dealer::messages;

using TransportHandle = std::shared_ptr<cvm_runtime::services::transport::TransportService>;
using DiscoveryHandle = std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService>;
using PaymentsHandle = std::shared_ptr<cvm_runtime::services::payments::PaymentsService<payments::msg::BookService>>;

struct QuoteContext {
  TransportHandle transport;
  cvm_runtime::registry::Registry<actions::quote::QuoteAction> registry;
  // The clock of the quote actions' watchdogs.
  std::shared_ptr<actask::Clock> clock = actask::system_clock();
};

// Pending pool-status queries: query identifier to the reply that waits for the answer.
struct PoolStatusQueries {
  std::mutex mutex;
  std::map<cvm_runtime::Uuid, actask::Reply<api::queries::PoolStatusOutcome>> pending;
};

struct QueryContext {
  TransportHandle transport;
  DiscoveryHandle cluster_discovery;
  std::shared_ptr<PoolStatusQueries> pending_queries = std::make_shared<PoolStatusQueries>();
};

// The context of one operation kind whose node messages are `Payload`.
template <class Payload>
struct OperationContext {
  basic_types::PartyId party_id;
  TransportHandle transport;
  DiscoveryHandle cluster_discovery;
  QuoteContext quote;
  PaymentsHandle payer;
  std::shared_ptr<ActionDirectory<Payload>> actions;
};

using StoreSecretContext = OperationContext<dm::StoreSecretDealerMessage>;
using RetrievePermissionsContext = OperationContext<dm::RetrievePermissionsDealerMessage>;
using RetrieveSecretContext = OperationContext<dm::RetrieveSecretDealerMessage>;
using ComputeContext = OperationContext<dm::ComputeDealerMessage>;
using StoreProgramContext = OperationContext<dm::StoreProgramDealerMessage>;
using UpdateSecretContext = OperationContext<dm::UpdateSecretDealerMessage>;
using DeleteSecretsContext = OperationContext<dm::DeleteSecretsDealerMessage>;
using UpdatePermissionsContext = OperationContext<dm::UpdatePermissionsDealerMessage>;

struct DealerContext {
  StoreSecretContext store_secret;
  RetrievePermissionsContext retrieve_permissions;
  RetrieveSecretContext retrieve_secret;
  ComputeContext compute;
  StoreProgramContext store_program;
  UpdateSecretContext update_secret;
  DeleteSecretsContext delete_secrets;
  UpdatePermissionsContext update_permissions;
  QueryContext queries;
  QuoteContext quote;
  // The scheduling requests under way, each in a task of its own.
  ScheduledRequests scheduled;

  // Builds every context with fresh, empty directories, registries and query table. The action
  // registries spawn their tasks on `runtime`, which must outlive them.
  static DealerContext make(runtime::Runtime& runtime, TransportHandle transport, basic_types::PartyId party_id,
                            DiscoveryHandle cluster_discovery, PaymentsHandle payer,
                            std::shared_ptr<actask::Clock> clock = actask::system_clock());

  // Where `party` stands towards the running action `id` of any kind (the router's check of every
  // node message): a party when some kind's action under `id` lists it, not a party when an action
  // runs under `id` but none lists it, else unknown. One lookup per kind, none past a party.
  cvm_runtime::manager::Standing standing(const cvm_runtime::Uuid& id, const basic_types::PartyId& party) const;

  // Asks every running action of every kind to stop, answers the pending pool-status queries
  // ("Reply channel was dropped") and cancels the scheduling requests under way: the client is
  // closing.
  void stop_actions() const;
};

}  // namespace corvane_client::managers::dealer
