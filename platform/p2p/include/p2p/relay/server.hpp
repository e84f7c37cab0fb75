// The relay side of circuit relay v2: peers reserve a slot here ("hop" RESERVE) and other peers
// reach them through it ("hop" CONNECT, which opens a "stop" stream to the reserved peer and then
// copies bytes both ways).
//
// Limits, all checked before anything is allocated for a request: reservations held in all
// (`max_reservations`) and per peer (`max_reservations_per_peer`, one per peer here: a renewal
// replaces the peer's reservation); reservation requests per peer and per IP address, each a token
// budget refilled one token per interval; circuits in all (`max_circuits`) and per source peer
// (`max_circuits_per_peer`); each circuit ends after `max_circuit_duration` or once
// `max_circuit_bytes` bytes (both directions together) have passed. A request beyond a limit is
// answered RESOURCE_LIMIT_EXCEEDED, and the rest of the node goes on. A reservation ends when it
// expires or when its peer's last connection closes (`on_swarm_event`).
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

struct RateLimit {
  std::size_t budget;
  std::chrono::seconds refill_interval;  // one token back per interval
};

struct ServerConfig {
  std::size_t max_reservations = 1024;
  std::size_t max_reservations_per_peer = 40;
  std::chrono::seconds reservation_duration{3600};
  RateLimit reservation_rate_per_peer{30, std::chrono::seconds(120)};
  RateLimit reservation_rate_per_ip{60, std::chrono::seconds(60)};
  std::size_t max_circuits = 1024;
  std::size_t max_circuits_per_peer = 100;
  std::chrono::seconds max_circuit_duration{600};
  std::uint64_t max_circuit_bytes = 1 << 20;
  std::chrono::milliseconds timeout{10'000};  // each message exchange
  Limits limits{};
  std::size_t max_queued_events = 1024;
};

namespace server_event {
struct ReservationAccepted {
  PeerId peer;
  bool renewed;
};
struct ReservationDenied {
  PeerId peer;
  Status status;
};
struct CircuitAccepted {
  PeerId source, destination;
};
struct CircuitDenied {
  PeerId source;
  std::optional<PeerId> destination;
  Status status;
};
struct CircuitClosed {
  PeerId source, destination;
  std::uint64_t bytes;
};
// A stream that broke the protocol (wrong message, oversized, not in time).
struct ProtocolError {
  PeerId peer;
  Error error;
};
}  // namespace server_event
using ServerEvent =
    std::variant<server_event::ReservationAccepted, server_event::ReservationDenied, server_event::CircuitAccepted,
                 server_event::CircuitDenied, server_event::CircuitClosed, server_event::ProtocolError>;

class Server {
 public:
  Server(Swarm& swarm, ServerConfig config = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Addresses given to reserving peers besides the swarm's listen addresses.
  void add_external_address(const Multiaddr& address);
  std::size_t reservation_count() const;
  std::size_t circuit_count() const;

  void on_swarm_event(const SwarmEvent& e);
  std::optional<ServerEvent> poll_event();
  // nullopt once this member is destroyed.
  Task<std::optional<ServerEvent>> next_event();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace p2p::relay
