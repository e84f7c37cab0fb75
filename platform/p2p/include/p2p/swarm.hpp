// The swarm: this node's listeners, dials and connections, with protocol handlers by id.
//
// A connection is TCP or WebSocket (/ws, /wss; see websocket.hpp), then multistream-select "/noise", the Noise XX
// handshake that authenticates the peer, then multistream-select "/yamux/1.0.0" and a Yamux session; the whole set-up
// of a connection is bounded by `SwarmConfig::upgrade_timeout`, after which its socket is closed. Streams are opened on
// an existing connection and negotiated with multistream-select (at most `max_negotiating_inbound_streams` inbound ones
// at once; the rest wait their turn), bounded by `negotiation_timeout`; inbound streams go to the handler registered
// for the agreed protocol.
//
// With an allow list set, only listed peers are admitted: a dial that names another peer is refused
// before any address is dialled, and a connection whose authenticated peer is not listed is closed
// once the handshake names it.
//
// Limits: at most `max_inbound_upgrades_per_listener` connections of one listener and
// `max_pending_incoming` of all listeners are being set up at once (a listener stops accepting
// until one finishes; the kernel's backlog holds the rest), at most `max_pending_outgoing` dials,
// and at most `max_connections` connections exist, established or being set up (an inbound one past
// it is closed at once with IncomingConnectionError, a dial is refused with Denied). An accept
// error (EMFILE, ECONNABORTED, ...) does not close the listener: it is logged and accepting resumes
// after a back-off of 10 ms doubling up to 1 s.
//
// Connection upkeep: with `idle_connection_timeout` set, a connection without open streams for that
// long is closed (cause "connection idle"), unless its peer is held by `keep_alive` or a protocol
// asked it kept for a while (`keep_alive_until`: a request-response protocol after each exchange,
// a relay for a reservation; `keep_new_connections_for`: after set-up); `port_reuse` makes dials go
// out from a listening port.
//
// Threads: the swarm's own state (listeners, the connection table, handlers, allow list, counts,
// idle upkeep) lives on a strand of the executor given at construction (`executor()`), and every
// public call may come from any thread: the asynchronous ones run where their work is and complete
// on the caller's executor; the others are posted to the strand (run at once when called on it) or
// read a snapshot. Each established connection runs on a strand of its own, made on the same
// executor or on the one `SwarmConfig::connection_executors` gives it (`connection_executor()`):
// its Yamux session, its encryption and socket, the
// negotiation of its inbound streams and the streams opened on it, so that different connections'
// work runs in parallel; what a connection reports (its end) is posted to the swarm's strand.
// Set-up (dials, handshakes) runs on the swarm's strand. Handlers run on the swarm's strand, or
// on the connection's strand when registered with `HandlerStrand::Connection`. A stream may be used
// from any executor (yamux.hpp: its operations run on its connection's strand and complete on the
// caller's). Events go into a bounded, thread-safe queue (`events()`) that an actor reads with
// `next()` or selects on beside its mailbox. A detached task of a connection that ends by an
// exception is logged and closes that connection only. Destroying the swarm (or `close()`)
// closes every listener and connection; operations still running then fail. Off the strand the
// close is posted: keep the executor running until it ran, or await `stop()`, which returns once
// every connection has closed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "p2p/byte_stream.hpp"
#include "p2p/event_queue.hpp"
#include "p2p/identity.hpp"
#include "p2p/multiaddr.hpp"
#include "p2p/peer_id.hpp"
#include "p2p/websocket.hpp"
#include "p2p/yamux.hpp"

namespace p2p {

struct SwarmConfig {
  std::chrono::milliseconds upgrade_timeout{10'000};
  std::chrono::milliseconds negotiation_timeout{10'000};
  std::size_t max_negotiating_inbound_streams = 128;
  std::size_t max_queued_events = 4096;
  std::size_t max_inbound_upgrades_per_listener = 32;
  std::size_t max_pending_incoming = 128;
  std::size_t max_pending_outgoing = 128;
  std::size_t max_connections = 1024;
  yamux::Config yamux{};
  // Listening on /wss needs the TLS key and certificates (websocket::load_server_tls); dialing /wss
  // trusts these settings (websocket::client_tls), or the system's roots when none are given.
  std::shared_ptr<const websocket::ServerTls> websocket_server_tls;
  std::shared_ptr<const websocket::ClientTls> websocket_client_tls;
  // Port reuse: listeners are bound with SO_REUSEPORT, and a dial goes out from the port of a
  // listener of the same kind (TCP or WebSocket) and address family, so that the peer sees the
  // address this node listens on.
  bool port_reuse = false;
  // With a value, a connection that has had no open stream for this long is closed (zero: as soon
  // as its last stream closes); connections to peers held by `keep_alive` stay. Without one,
  // connections stay until closed.
  std::optional<std::chrono::milliseconds> idle_connection_timeout;
  // Where established connections run. Unset: on strands of the swarm's executor. Set: each new
  // connection's strand is made on the executor this returns (asked on the swarm's strand), and its
  // socket is handed to that executor's context, so that connections spread over the workers of a
  // runtime whose workers each run a context of their own send and receive in parallel. A
  // connection whose stream cannot move (WebSocket, relayed) stays on the swarm's executor.
  std::function<asio::any_io_executor()> connection_executors;
};

using ConnectionId = std::uint64_t;
using ListenerId = std::uint64_t;
using StreamPtr = std::shared_ptr<yamux::Stream>;
enum class Endpoint { Dialer, Listener };

namespace swarm_event {
struct ConnectionEstablished {
  PeerId peer;
  ConnectionId connection;
  Endpoint endpoint;
  Multiaddr address;  // the remote address
  std::size_t num_established;
};
struct ConnectionClosed {
  PeerId peer;
  ConnectionId connection;
  Endpoint endpoint;
  std::size_t num_established;
  std::optional<Error> cause;
};
struct IncomingConnectionError {
  Multiaddr send_back_address;
  Error error;
};
struct OutgoingConnectionError {
  std::optional<PeerId> peer;
  Error error;
};
struct NewListenAddr {
  ListenerId listener;
  Multiaddr address;
};
struct ListenerClosed {
  ListenerId listener;
  Multiaddr address;
  std::optional<Error> error;
};
}  // namespace swarm_event

using SwarmEvent = std::variant<swarm_event::ConnectionEstablished, swarm_event::ConnectionClosed,
                                swarm_event::IncomingConnectionError, swarm_event::OutgoingConnectionError,
                                swarm_event::NewListenAddr, swarm_event::ListenerClosed>;

// A handler owns the stream it is given; the stream's protocol() names the agreed protocol.
// Where a protocol's handler runs: on the swarm's strand, or on that of the stream's connection
// (where the stream's operations need no hop; the handler must then touch no state of the swarm's
// strand).
enum class HandlerStrand { Swarm, Connection };
using ProtocolHandler = std::function<Task<void>(StreamPtr stream, PeerId peer)>;

// Opens a relayed circuit to the peer of a /p2p-circuit address (the relay client provides it): the
// stream that the swarm then upgrades as a dial. Runs on the swarm's strand.
using CircuitOpener = std::function<Task<Result<std::shared_ptr<ByteStream>>>(Multiaddr address)>;

class Swarm {
 public:
  Swarm(const asio::any_io_executor& ex, identity::Keypair key, SwarmConfig config = {});
  ~Swarm();
  Swarm(const Swarm&) = delete;
  Swarm& operator=(const Swarm&) = delete;

  const PeerId& local_peer_id() const;
  // The swarm's strand: its state lives there, and handlers run there by default.
  const asio::any_io_executor& executor() const;
  // The strand of an open connection to `peer` (streams are opened on it); any thread.
  std::optional<asio::any_io_executor> connection_executor(const PeerId& peer) const;

  // Binds at once and returns the bound address (a port 0 is resolved); accepting starts on the
  // strand, which then emits NewListenAddr.
  Result<Multiaddr> listen(const Multiaddr& address);
  // Dials and upgrades a connection; a trailing /p2p component must match the authenticated peer.
  // An existing connection to that peer is reused. A /p2p-circuit address is dialled through the
  // circuit opener (refused without one); the connection's remote address is then that address.
  Task<Result<PeerId>> dial(const Multiaddr& address);
  // Sets (or, with an empty function, removes) the opener of relayed circuits.
  void set_circuit_opener(CircuitOpener opener);
  bool is_connected(const PeerId& peer) const;
  std::vector<PeerId> connected_peers() const;
  void disconnect(const PeerId& peer);
  // Holds the connections to `peer` open while idle (a relay reservation, ...); counted, so that
  // each `keep_alive(peer, true)` is matched by one `keep_alive(peer, false)`.
  void keep_alive(const PeerId& peer, bool keep);
  // Keeps the open connections to `peer` until at least `until`, though they carry no stream (the
  // idle timeout counts from then). Any thread; cheap enough for every exchange.
  void keep_alive_until(const PeerId& peer, std::chrono::steady_clock::time_point until);
  // Keeps every connection set up from now on for at least `hold` after its set-up (the longest
  // asked for holds), so that a fresh connection lives until a protocol uses it. Any thread.
  void keep_new_connections_for(std::chrono::milliseconds hold);

  // No allow list admits every peer; an empty one admits none.
  void set_allow_list(std::optional<std::set<PeerId>> peers);
  void allow_peer(const PeerId& peer);

  // With `whole_requests`, the protocol's dialers send one length-prefixed request and then end their
  // side (request-response): a stream that brings all of it with the proposal gets the answer to the
  // proposal in front of the handler's first write, not at once.
  void handle(const std::string& protocol, ProtocolHandler handler, bool whole_requests = false,
              HandlerStrand where = HandlerStrand::Swarm);
  // These three read the swarm's own state: call them on its executor (from a protocol handler or a
  // coroutine running there), never from another thread.
  // The protocols that have a handler, in sorted order.
  std::vector<std::string> protocols() const;
  // The bound addresses of the open listeners.
  std::vector<Multiaddr> listen_addresses() const;
  // The remote address of an open connection to `peer`.
  std::optional<Multiaddr> remote_address(const PeerId& peer) const;

  // Upgrades a byte stream that is already open (a relayed circuit) into a connection, as a dial
  // (Noise initiator) or as an inbound connection, with the same set-up bound as any other; `remote`
  // is the address reported for it. The stream is closed on failure.
  Task<Result<PeerId>> add_connection_over(std::shared_ptr<ByteStream> io, Endpoint endpoint,
                                           std::optional<PeerId> expected, Multiaddr remote);
  // Opens a stream to a connected peer and negotiates `protocol` on it.
  Task<Result<StreamPtr>> open_stream(const PeerId& peer, std::string_view protocol);
  // Opens a stream to a connected peer at once, with no protocol agreed on it yet: the caller
  // negotiates, as request-response does by proposing its protocol in front of its request
  // (multistream::propose). Runs on the connection's strand (inline when the caller runs there).
  Task<Result<StreamPtr>> open_unnegotiated_stream(const PeerId& peer);

  // Swarm events in the order they happened. When nobody takes them, the oldest are dropped past
  // `max_queued_events`. `next_event` waits on the caller's executor.
  Task<SwarmEvent> next_event();
  std::optional<SwarmEvent> poll_event();
  EventQueue<SwarmEvent>& events();

  void close();
  // Closes as `close` does and completes, on the caller's executor, once every connection is closed
  // on its strand: each operation that waited on one (a request waiting for its response, a stream
  // being opened or read, an accept) has been woken with its error, its completion handed to its
  // executor. Whoever stops the executors after this leaves nothing of the swarm waiting.
  Task<void> stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

std::string endpoint_name(Endpoint e);

}  // namespace p2p
