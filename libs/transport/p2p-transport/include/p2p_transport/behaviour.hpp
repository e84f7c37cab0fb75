// The node's one network behaviour: the swarm with its members Identify, Kademlia, the relay
// service (direct mode) or client (relay mode; a dialer has neither, and cannot reach a peer through
// a relay), the two request-response protocols and the allow list, and the stream of events they
// produce for the transport task.
//
// The members are coroutine services on the swarm's strand; `ComposedBehaviour` turns what they
// report into `NetworkEvent` values in one thread-safe queue (`events()`, bounded as
// `Options::max_queued_events` says), in the order they happened: swarm events (after every member
// has seen them), the members' own events, and the outcomes of requests and queries started here,
// each under the id it was given when started.
//
// Threads: make, use and destroy it on its strand (`executor()`), except `events()`, which any
// thread may read. Destroying it ends its loops, destroys the members and closes the swarm.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "p2p/event_queue.hpp"
#include "p2p/identify.hpp"
#include "p2p/kad/kademlia.hpp"
#include "p2p/relay/client.hpp"
#include "p2p/relay/server.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p_transport/codec.hpp"
#include "p2p_transport/params.hpp"
#include "runtime/signal.hpp"

namespace p2p_transport::behaviour {

using Bytes = codec::Bytes;
using RequestId = std::uint64_t;
using QueryId = std::uint64_t;

// "QueryId(7)"
std::string query_id_debug(QueryId id);

// Where the answer to one inbound request goes. Answering is thread-safe and happens at most once;
// a channel dropped unanswered, or not answered within the exchange's time, resets the stream.
class ResponseChannel {
 public:
  struct Slot {
    std::mutex mutex;
    std::optional<Bytes> value;
    bool closed = false;
    runtime::Signal signal;
  };
  explicit ResponseChannel(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  ResponseChannel(ResponseChannel&&) noexcept = default;
  ResponseChannel& operator=(ResponseChannel&&) noexcept = default;
  ~ResponseChannel();
  // False (the response handed back) when the exchange is over.
  bool send(Bytes response) &&;

 private:
  std::shared_ptr<Slot> slot_;
};

namespace rr {
template <class Req>
struct InboundRequest {
  p2p::PeerId peer;
  RequestId id;
  Req request;
  ResponseChannel channel;
};
template <class Resp>
struct Response {
  p2p::PeerId peer;
  RequestId id;
  Resp response;
};
struct OutboundFailure {
  p2p::PeerId peer;
  RequestId id;
  p2p::Error error;
};
// An inbound request that was not answered: unreadable, refused, or its answer not given in time.
struct InboundFailure {
  p2p::PeerId peer;
  RequestId id;
  p2p::Error error;
};
// The answer to an inbound request was handed to its stream.
struct ResponseSent {
  p2p::PeerId peer;
  RequestId id;
};

// The text of an outbound failure by its kind: "Failed to dial the requested peer", "Timeout while
// waiting for a response", "Connection was closed before a response was received" or "The remote
// supports none of the requested protocols".
std::string outbound_failure_text(const p2p::Error& error);
// "InboundFailure { peer: <base58>, request_id: <n>, error: <text> }", "ResponseSent { peer: ..., request_id: <n> }".
std::string debug(const InboundFailure& e);
std::string debug(const ResponseSent& e);
}  // namespace rr

using TransportEvent =
    std::variant<rr::InboundRequest<codec::TransportValueRequest>, rr::Response<codec::TransportValueResponse>,
                 rr::OutboundFailure, rr::InboundFailure, rr::ResponseSent>;
using DiscoverEvent =
    std::variant<rr::InboundRequest<codec::DiscoverValueRequest>, rr::Response<codec::DiscoverValueResponse>,
                 rr::OutboundFailure, rr::InboundFailure, rr::ResponseSent>;

namespace kad_event {
struct ClosestPeers {
  QueryId id;
  Bytes key;
  p2p::Result<std::vector<p2p::PeerId>> result;
};
// A provider lookup ended: the providers it found (possibly none) or its failure, and how many
// peers near the key answered it.
struct Providers {
  QueryId id;
  Bytes key;
  p2p::Result<std::vector<p2p::PeerId>> result;
  std::size_t closest_peers = 0;
};
struct Bootstrap {
  QueryId id;
  p2p::Result<std::vector<p2p::PeerId>> result;
};
// The routing table's addresses of a peer after an update.
struct RoutingUpdated {
  p2p::PeerId peer;
  std::vector<p2p::Multiaddr> addresses;
};
struct Other {
  std::string debug;
};
}  // namespace kad_event
using KadEvent = std::variant<kad_event::ClosestPeers, kad_event::Providers, kad_event::Bootstrap,
                              kad_event::RoutingUpdated, kad_event::Other>;

// The end of a relayed listen that was asked for (`listen` on a /p2p-circuit address).
struct RelayListenFailed {
  p2p::Multiaddr address;
  p2p::Error error;
};

// One alternative per event-producing member, in member order.
using ComposedEvent = std::variant<std::unique_ptr<p2p::identify::Event>, p2p::relay::ServerEvent,
                                   p2p::relay::ClientEvent, TransportEvent, DiscoverEvent, KadEvent, RelayListenFailed>;

using NetworkEvent = std::variant<p2p::SwarmEvent, ComposedEvent>;

struct Options {
  ConnectionMode mode;
  bool whitelist_enabled = false;
  std::string agent_version;
  p2p::kad::Config kad{};
  p2p::SwarmConfig swarm{};
  p2p::relay::ServerConfig relay{};
  std::chrono::milliseconds request_timeout{10'000};
  // How long each request-response protocol keeps a connection after its set-up and after each of
  // its exchanges; with `swarm.idle_connection_timeout` set, a connection that nothing else keeps
  // (an open stream, a relay reservation) closes then.
  std::chrono::milliseconds connection_keep_alive{10'000};
  // Past this many unread events, those that come on peers' initiative (their requests, Identify,
  // Kademlia and relay reports) are dropped, each counted by `on_dropped_event` (any thread) and
  // logged at WARN at most once per 10 s; the outcomes of what the transport started and the
  // swarm's connection events are always queued, so that nothing waits on an event that was dropped.
  std::size_t max_queued_events = 65'536;
  std::function<void()> on_dropped_event{};
  // Takes each inbound request on /transport-message/1 where its stream is served (a connection's
  // strand, any thread) in place of an `InboundRequest` event: for a taker that is safe on any
  // thread. The channel answers it as the event's would. Unset: the request comes as an event.
  std::function<void(const p2p::PeerId& peer, codec::TransportValueRequest request, ResponseChannel channel)>
      take_transport_request{};
};

class ExchangeStarts;

class ComposedBehaviour {
 public:
  // Builds the swarm on a strand of `ex` and its members. Nothing listens or dials yet.
  static std::unique_ptr<ComposedBehaviour> make(const boost::asio::any_io_executor& ex, p2p::identity::Keypair key,
                                                 Options options);
  ~ComposedBehaviour();
  ComposedBehaviour(const ComposedBehaviour&) = delete;
  ComposedBehaviour& operator=(const ComposedBehaviour&) = delete;

  const boost::asio::any_io_executor& executor() const { return swarm_->executor(); }
  p2p::Swarm& swarm() { return *swarm_; }
  // The swarm for whoever must reach it from outside the strand without keeping it: the swarm may
  // be used, and its last handle dropped, on any thread.
  std::weak_ptr<p2p::Swarm> swarm_handle() const { return swarm_; }
  const p2p::PeerId& local_peer_id() const { return swarm_->local_peer_id(); }
  p2p::EventQueue<NetworkEvent>& events() { return *events_; }
  bool has_relay_server() const { return relay_server_ != nullptr; }
  bool has_relay_client() const { return relay_client_ != nullptr; }

  // Request-response: the request's id at once; its response or failure comes as an event.
  // The payload is shared with the caller (its retries keep the same bytes), not copied.
  RequestId send_transport_request(const p2p::PeerId& peer, core::SharedBytes payload);
  RequestId send_discover_request(const p2p::PeerId& peer, std::string key);
  // An address that both request-response members dial the peer at.
  void add_address(const p2p::PeerId& peer, const p2p::Multiaddr& address);
  std::vector<p2p::Multiaddr> addresses_of(const p2p::PeerId& peer) const;

  // Kademlia.
  p2p::kad::RoutingUpdate add_routing_address(const p2p::PeerId& peer, const p2p::Multiaddr& address);
  void remove_routing_address(const p2p::PeerId& peer, const p2p::Multiaddr& address);
  void remove_routing_peer(const p2p::PeerId& peer);
  // Providers of `key`; the lookup stops once `enough` are known (0: it runs to its end).
  QueryId get_providers(Bytes key, std::size_t enough = 1);
  QueryId get_closest_peers(const p2p::PeerId& peer);
  QueryId start_providing(Bytes key);
  // Fails at once when the routing table knows no peer.
  p2p::Result<QueryId> bootstrap();
  // Ends a query: it reports nothing more. False when it is not running.
  bool finish_query(QueryId id);
  bool is_running(QueryId id) const { return running_.count(id) > 0; }
  p2p::kad::Kademlia& kad() { return *kad_; }

  // Dials a peer at the addresses known for it (request-response address book, routing table,
  // `extra`), or through a relay for a /p2p-circuit address. Refused at once ("no addresses")
  // when none is known. The outcome arrives as a swarm event.
  p2p::Result<void> dial(const p2p::PeerId& peer, std::vector<p2p::Multiaddr> extra = {});
  bool is_connected(const p2p::PeerId& peer) const { return swarm_->is_connected(peer); }
  std::size_t connected_peers() const { return swarm_->connected_peers().size(); }

  // Listening: TCP addresses at once; a relayed address through the relay client (its failure
  // comes as `RelayListenFailed`).
  p2p::Result<void> listen(const p2p::Multiaddr& address);
  void add_external_address(const p2p::Multiaddr& address);
  const std::vector<p2p::Multiaddr>& external_addresses() const { return external_; }

  // The allow list (enabled at construction when a whitelist is configured).
  void allow_peer(const p2p::PeerId& peer);

 private:
  ComposedBehaviour() = default;
  void start_loops();
  void push(NetworkEvent e);
  template <class Req, class Resp, class Event>
  p2p::request_response::SharedHandler inbound_handler(std::function<p2p::Result<Req>(core::SharedBytes)> decode);
  template <class Event>
  std::function<void(const p2p::PeerId&, const p2p::Error&)> unread_request_observer();

  struct Shared;
  boost::asio::any_io_executor exchange_executor(const p2p::PeerId& peer) const;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<ExchangeStarts> starts_;
  std::shared_ptr<p2p::Swarm> swarm_;
  std::shared_ptr<p2p::EventQueue<NetworkEvent>> events_;
  std::unique_ptr<p2p::identify::Identify> identify_;
  std::unique_ptr<p2p::kad::Kademlia> kad_;
  std::unique_ptr<p2p::relay::Server> relay_server_;
  std::unique_ptr<p2p::relay::Client> relay_client_;
  std::unique_ptr<p2p::request_response::RequestResponse> transport_rr_, discover_rr_;
  std::map<p2p::PeerId, std::vector<p2p::Multiaddr>> address_book_;
  std::set<QueryId> running_;
  std::vector<p2p::Multiaddr> external_;
  RequestId next_request_ = 1;
  QueryId next_query_ = 0;
};

}  // namespace p2p_transport::behaviour
