// Client construction with its parts in view: what `Client::create` builds, plus a clone of the
// dealer context (the services and action registries the dealer manager runs with), for tests
// that drive the dealer side over the real stack. Applications use `Client::create`.
#pragma once

#include <expected>

#include "client/client.hpp"
#include "client/lifetime.hpp"
#include "client/managers/dealer/context.hpp"
#include "p2p_transport/p2p.hpp"
#include "runtime/runtime.hpp"

namespace corvane_client::detail {

struct Constructed {
  Client client;
  ComputeEventReceiver compute_events;
  managers::dealer::DealerContext dealer_context;
};

// The client's party: the peer identifier of the node key; a failure carries the context
// "creating peer id from private key" over the key error.
std::expected<basic_types::PartyId, actask::GeneralError> party_from_node_key(const p2p_transport::NodePrivateKey& key);

std::expected<Constructed, actask::GeneralError> construct(runtime::Runtime& runtime, ClientParameters parameters,
                                                           p2p_transport::TransportTuning tuning = {});

}  // namespace corvane_client::detail
