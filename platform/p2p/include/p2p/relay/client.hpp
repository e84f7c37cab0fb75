// The client side of circuit relay v2: listening through a relay (a reservation, renewed before it
// expires, and the "stop" streams through which the relay brings peers) and dialing peers through a
// relay (/.../p2p/<relay>/p2p-circuit/p2p/<peer>).
//
// A circuit becomes an ordinary connection of the swarm: the stream is upgraded with Noise and Yamux
// as any TCP connection, so the peer behind it is authenticated end to end and the relay sees only
// ciphertext. A "stop" request is accepted only from a relay at which we hold a reservation, and
// only for the peer the Noise handshake then authenticates.
//
// Threads: belongs to the swarm's executor; destroy it before the swarm.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

#include "p2p/member_events.hpp"
#include "p2p/relay/message.hpp"
#include "p2p/swarm.hpp"

namespace p2p::relay {

struct ClientConfig {
  std::chrono::milliseconds timeout{10'000};  // each message exchange
  // A reservation is renewed this long before it expires (or at half its life, if sooner).
  std::chrono::seconds renew_before{600};
  std::size_t max_relays = 16;
  Limits limits{};
  std::size_t max_queued_events = 1024;
};

namespace client_event {
struct ReservationAccepted {
  PeerId relay;
  bool renewal;
  std::vector<Multiaddr> circuit_addresses;  // where we are now reachable
};
struct ReservationFailed {
  PeerId relay;
  Error error;
};
struct InboundCircuitEstablished {
  PeerId source, relay;
};
struct InboundCircuitDenied {
  PeerId relay;
  Error error;
};
struct OutboundCircuitEstablished {
  PeerId relay, destination;
};
}  // namespace client_event
using ClientEvent = std::variant<client_event::ReservationAccepted, client_event::ReservationFailed,
                                 client_event::InboundCircuitEstablished, client_event::InboundCircuitDenied,
                                 client_event::OutboundCircuitEstablished>;

// The relay part of a circuit address: its peer id and the address before /p2p-circuit.
struct CircuitAddress {
  Multiaddr relay_address;  // ends with /p2p/<relay>
  PeerId relay;
  std::optional<PeerId> destination;
};
Result<CircuitAddress> parse_circuit_address(const Multiaddr& address);

class Client {
 public:
  Client(Swarm& swarm, ClientConfig config = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Listens through the relay of `address` (/.../p2p/<relay>[/p2p-circuit]): connects to it when
  // needed and reserves a slot; returns the circuit addresses under which we are reachable.
  Task<Result<std::vector<Multiaddr>>> listen(const Multiaddr& address);
  // Connects to the peer of a circuit address through its relay; the connection joins the swarm.
  Task<Result<PeerId>> dial(const Multiaddr& address);

  std::vector<Multiaddr> circuit_addresses() const;

  void on_swarm_event(const SwarmEvent& e);
  std::optional<ClientEvent> poll_event();
  // nullopt once this member is destroyed.
  Task<std::optional<ClientEvent>> next_event();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace p2p::relay
