// Listening, bootnodes, swarm events, Identify and relayed listening.
#include <algorithm>

#include "p2p_transport/utils.hpp"
#include "spans.hpp"
#include "state.hpp"

namespace p2p_transport {

using actask::GeneralError;
namespace mc = p2p::multiaddr_component;

// Runs before register_node in start. The first address that fails to parse or to listen ends the
// call, so the steps after it, including the external addresses, are not reached.
std::expected<void, GeneralError> P2PTransport::State::listen() {
  if (auto* d = std::get_if<ConnectionMode::Direct>(&connection_mode.value)) {
    auto a = utils::parse_multiaddr(d->listen_address);
    if (!a) return std::unexpected(a.error());
    log()->info("Starting to listen on {}", a->to_string());
    if (utils::is_concrete_address(*a)) swarm->add_external_address(*a);
    if (auto r = swarm->listen(*a); !r) {
      log()->error("Failed to listen on address {}: {}", a->to_string(), r.error().display());
      return std::unexpected(GeneralError(r.error().display()));
    }
  }
  if (websocket_listen_address) {
    const auto& w = *websocket_listen_address;
    log()->info("Starting websocket listen on {}", w.to_string());
    if (utils::is_concrete_address(w)) swarm->add_external_address(w);
    if (auto r = swarm->listen(w); !r) {
      log()->error("Failed to listen on websocket address {}: {}", w.to_string(), r.error().display());
      return std::unexpected(GeneralError(r.error().display()));
    }
  }
  if (external_addresses) {
    std::string list;
    for (auto& a : *external_addresses) list += (list.empty() ? "" : ", ") + a.to_string();
    // The outer doubled braces print as literal ones: addresses a and b are logged as {a, b}.
    log()->info("Adding external addresses: {{{}}}", list);
    for (auto& a : *external_addresses) swarm->add_external_address(a);
  }
  return {};
}

std::expected<void, GeneralError> P2PTransport::State::register_node() {
  const auto span = spans::make("transport.p2p.register_node", [&] { return runtime::Span::Fields{{"self", fmt()}}; });
  const auto entered = span.enter();
  // Shuffles a copy, so the dial order varies while bootnodes keeps its configured order for the
  // search in relayed_listen.
  std::vector<Multiaddr> order = bootnodes;
  std::shuffle(order.begin(), order.end(), rng);
  for (auto& a : order) {
    // A trailing ws or wss part is cut off only to find the peer id: x/p2p/ID/ws is searched as
    // x/p2p/ID. The dial below still uses the full address, which needs that part to select the
    // WebSocket transport.
    auto cs = a.components();
    if (!cs.empty() && (std::holds_alternative<mc::Ws>(cs.back()) || std::holds_alternative<mc::Wss>(cs.back())))
      cs.pop_back();
    const Multiaddr w(std::move(cs));
    auto p = utils::first_peer_id(w);
    if (!p)
      return std::unexpected(P2PError::multiaddr_parsing("no peer id in multiaddr " + w.to_string()).to_general());
    if (*p == peer_id) {
      log()->info("Skipping bootnode connection to ourselves");
      continue;
    }
    // A refused dial is only logged: the loop goes on to the next bootnode, and this one's address
    // still enters the routing table, where the bootstrap after the loop can use it.
    if (auto r = request_connect(*p, {a}); !r)
      log()->info("Could not send connection request to bootnode {}: {}", p->to_base58(), r.error().display());
    (void)swarm->add_routing_address(*p, a.without_peer_id());
  }
  // Comes after the loop because a Kademlia bootstrap needs peers in the routing table to query.
  // Its failure does not fail the start.
  if (!bootnodes.empty())
    if (auto b = swarm->bootstrap(); !b) log()->warn("Could not bootstrap node {}: {}", peer_id, b.error().display());
  return {};
}

std::expected<void, GeneralError> P2PTransport::State::on_swarm_event(p2p::SwarmEvent ev) {
  namespace se = p2p::swarm_event;
  if (auto* c = std::get_if<se::ConnectionEstablished>(&ev)) {
    // Kept by connection id because the close branch looks the address up to take the same one out
    // of the routing table.
    connection_addresses[c->connection] = c->address;
    // Only a dialed address is known to be reachable; on an inbound connection the remote address
    // may carry a temporary source port, so it is not added to the routing table.
    if (c->endpoint == p2p::Endpoint::Dialer) {
      dialing_peers.erase(c->peer);
      log()->info("Connected to: {}", c->peer);
      (void)swarm->add_routing_address(c->peer, c->address.without_peer_id());
    }
    on_connected(c->peer);
    metrics::inc_connected_peers(metrics);
    return {};
  }
  if (auto* c = std::get_if<se::ConnectionClosed>(&ev)) {
    if (auto it = connection_addresses.find(c->connection); it != connection_addresses.end()) {
      swarm->remove_routing_address(c->peer, it->second.without_peer_id());
      connection_addresses.erase(it);
    }
    metrics::dec_connected_peers(metrics);
    return {};
  }
  if (auto* o = std::get_if<se::OutgoingConnectionError>(&ev)) {
    if (o->peer) {
      dialing_peers.erase(*o->peer);
      // Sends that waited for this dial keep their timers: the next attempt dials again.
      sends_awaiting_connection.erase(*o->peer);
      // A failed dial drops the whole peer from routing, whereas a closed connection above removes
      // just the address it used.
      swarm->remove_routing_peer(*o->peer);
      log()->warn("Outgoing connection to peer {} failed: {}", o->peer->to_base58(), o->error.display());
    } else {
      log()->warn("Outgoing connection to unknown peer failed: {}", o->error.display());
    }
    metrics::inc_by_type(metrics, metrics::P2PErrorType::Connection);
    return {};
  }
  if (auto* n = std::get_if<se::NewListenAddr>(&ev)) {
    log()->info("Listener ListenerId({}) for peer {} listening on address {}", n->listener, peer_id,
                n->address.to_string());
    return {};
  }
  log()->debug("Unmanaged Swarm event: {}", ev.index());
  return {};
}

void P2PTransport::State::on_identify_event(p2p::identify::Event ev) {
  auto* r = std::get_if<p2p::identify::event::Received>(&ev);
  if (!r) {
    log()->debug("Unmanaged Identify event: {}", ev.index());
    return;
  }
  const auto& info = r->info;
  if (!info.listen_addresses.empty()) {
    std::string list;
    for (auto& a : info.listen_addresses) list += (list.empty() ? "\"" : ", \"") + a.to_string() + "\"";
    log()->info("Adding addresses for peer {}: [{}]", r->peer, list);
    for (auto& a : info.listen_addresses) (void)swarm->add_routing_address(r->peer, a);
  }
  // Tried again on each Identify message until relayed_listen succeeds. The flag goes back to
  // false when on_network_event learns that the relayed listen failed, so a later message starts a
  // new attempt.
  if (connection_mode.is_relay() && !listening_via_relay) relayed_listen(r->peer);
  if (!info.observed_address) return;
  const Multiaddr& o = *info.observed_address;
  if (!o.components().empty() && std::holds_alternative<mc::P2p>(o.components().back())) {
    log()->info("Ignoring public address that includes our peer id: {}", o.to_string());
    return;
  }
  // An address is confirmed once two different peers have seen us there: one peer alone could
  // make us announce any address it likes.
  auto it = std::find_if(observed_external_addresses.begin(), observed_external_addresses.end(),
                         [&](auto& e) { return e.first == o; });
  std::set<PeerId> observers;
  if (it != observed_external_addresses.end()) {
    // The observers are moved out before the entry is erased, then appended again at the back,
    // which keeps the queue ordered by latest report.
    observers = std::move(it->second);
    observed_external_addresses.erase(it);
  }
  observers.insert(r->peer);
  // Must be computed before the set is moved away on the next line. Peer A reporting twice leaves
  // the size at 1; a report from B makes it 2 and confirms the address.
  const bool confirm = observers.size() >= 2;
  observed_external_addresses.emplace_back(o, std::move(observers));
  // Each call adds at most one entry, so one pop keeps the limit: a 129th address pushes out the
  // one reported longest ago, and never the one just appended.
  if (observed_external_addresses.size() > 128) observed_external_addresses.pop_front();
  if (confirm) {
    log()->info("Adding external address: \"{}\"", o.to_string());
    swarm->add_external_address(o);
  }
}

// Accepts a candidate only if its base58 id occurs in the text of a configured bootnode; for
// another peer it logs an error and leaves listening_via_relay unchanged.
void P2PTransport::State::relayed_listen(const PeerId& candidate) {
  const std::string id = candidate.to_base58();
  auto b = std::find_if(bootnodes.begin(), bootnodes.end(),
                        [&](const Multiaddr& a) { return a.to_string().find(id) != std::string::npos; });
  if (b == bootnodes.end()) {
    log()->error("could not determine relayed multiaddr for relay server id {}", id);
    return;
  }
  // Two forms are built from the bootnode's address: circuit, ending in p2p-circuit, is what the
  // swarm listens on, while relayed adds our own peer id so that others can dial us through the
  // relay.
  const Multiaddr circuit = b->with(mc::P2pCircuit{});
  const Multiaddr relayed = circuit.with(mc::P2p{peer_id});
  swarm->add_external_address(relayed);
  log()->debug("Relayed address added as external");
  if (auto r = swarm->listen(circuit); !r) {
    log()->error("Could not start listening on relayed multiaddr {}: {}", relayed.to_string(), r.error().display());
    return;
  }
  // Set only once the swarm has accepted the listen; the early returns above leave it false, so
  // the next Identify message tries again.
  listening_via_relay = true;
}

}  // namespace p2p_transport
