// Kademlia over the swarm: the routing table, the in-memory store, the inbound RPC handler and the
// iterative queries (closest peers, providers, records) with `alpha` requests in flight at once.
//
// Keys are raw bytes: a record or provider key is used exactly as given (its Kademlia position is
// the SHA-256 of those bytes), and a peer's key is its peer id's multihash bytes.
//
// Inbound side: each stream may carry several requests, one after another; a request above the
// message limits, a PUT_VALUE whose record does not match its key or exceeds the store's limits, and
// an ADD_PROVIDER entry for any peer but the sender are refused (the stream is reset, or the entry
// skipped) and reported as an event. At most `max_inbound_streams_per_peer` streams of one peer are
// served at once.
//
// Outbound side: a request dials the peer when it is not connected, and every request and every
// query is bounded in time (`request_timeout`, `query_timeout`). A query seeds itself with the
// routing table's closest peers and asks the nearest not yet asked ones until the `k` nearest peers
// it knows have answered (or a provider / record query has what it wants).
//
// Threads: belongs to the swarm's executor; call it only from there. Destroy it before the swarm;
// queries still running then end with Closed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "p2p/member_events.hpp"
#include "p2p/kad/message.hpp"
#include "p2p/kad/routing_table.hpp"
#include "p2p/kad/store.hpp"
#include "p2p/swarm.hpp"

namespace p2p::kad {

// The Kademlia protocol of this network.
inline constexpr std::string_view kProtocol = "/cvm/kad/0.1.0";

struct Config {
  std::string protocol{kProtocol};
  std::size_t k = 20;
  std::size_t alpha = 3;
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds query_timeout{60'000};
  Limits limits{};
  StoreConfig store{};
  std::size_t max_inbound_streams_per_peer = 16;
  std::size_t max_inbound_streams = 512;
  std::size_t max_requests_per_stream = 256;
  std::size_t max_queued_events = 1024;
};

struct ProvidersResult {
  std::vector<PeerInfo> providers;
  std::vector<PeerId> closest_peers;  // the peers that answered, nearest first
};

namespace event {
struct RoutingUpdated {
  PeerId peer;
  Multiaddr address;
  RoutingUpdate update;
};
struct InboundRequest {
  PeerId peer;
  MessageType type;
};
// A request or part of one that was refused (a hostile or broken peer).
struct InboundRefused {
  PeerId peer;
  Error error;
};
}  // namespace event
using Event = std::variant<event::RoutingUpdated, event::InboundRequest, event::InboundRefused>;

class Kademlia {
 public:
  // Registers the inbound handler under `config.protocol` (server mode).
  Kademlia(Swarm& swarm, Config config = {});
  ~Kademlia();
  Kademlia(const Kademlia&) = delete;
  Kademlia& operator=(const Kademlia&) = delete;

  const Config& config() const;

  RoutingUpdate add_address(const PeerId& peer, const Multiaddr& address);
  void remove_peer(const PeerId& peer);
  const RoutingTable& routing_table() const;
  MemoryStore& store();
  // Addresses announced in our provider records besides the swarm's listen addresses.
  void add_external_address(const Multiaddr& address);

  // Fails at once with Other "No known peers" when the routing table is empty; otherwise looks up
  // the local peer id, which fills the routing table with the peers on the way.
  Task<Result<std::vector<PeerId>>> bootstrap();
  // The `k` nearest peers to `key` (raw bytes; a peer id's bytes for a peer) that answered.
  Task<Result<std::vector<PeerId>>> get_closest_peers(Bytes key);
  // Providers of `key`, the local store's first; the query stops once `enough` are known.
  Task<Result<ProvidersResult>> get_providers(Bytes key, std::size_t enough = 1);
  // Records the local node as a provider of `key` and announces it to the nearest peers; returns
  // how many of them were sent the announcement.
  Task<Result<std::size_t>> start_providing(Bytes key);
  // The first record stored under `key` found (the local store's first).
  Task<Result<Record>> get_record(Bytes key);
  // Stores the record locally and at the nearest peers; returns how many of them stored it.
  Task<Result<std::size_t>> put_record(Record record);

  // One request to one peer (dialled at `addresses` when not connected); the answer, if its type
  // has one.
  Task<Result<std::optional<Message>>> request(const PeerId& peer, std::vector<Multiaddr> addresses, Message m);

  // Keeps the routing table's connection marks.
  void on_swarm_event(const SwarmEvent& e);

  std::optional<Event> poll_event();
  // nullopt once this member is destroyed.
  Task<std::optional<Event>> next_event();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The current time as an RFC 3339 UTC text with nine fractional digits, as records carry it.
std::string rfc3339_now();

}  // namespace p2p::kad
