// Identify: peers tell each other their public key, listen addresses, protocols, protocol and agent
// versions, and the address under which they see the other side ("/ipfs/id/1.0.0"; the updates a
// peer pushes on its own arrive on "/ipfs/id/push/1.0.0").
//
// `Identify` answers every peer that asks, and asks every peer it connects to once the owner passes
// it the swarm's `ConnectionEstablished` event (`on_swarm_event`). What it learns is reported as an
// `identify::Event`: the peer's information (checked: the announced public key must be the one the
// peer authenticated with), or the error of a failed exchange. Every exchange is bounded by
// `Config::timeout`; a message above `Config::max_message_size` bytes, or with more than
// `Config::max_addresses` addresses or `Config::max_protocols` protocols, is refused.
//
// Threads: belongs to the swarm's executor; call it only from there.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/member_events.hpp"
#include "p2p/swarm.hpp"

namespace p2p::identify {

inline constexpr std::string_view kProtocol = "/ipfs/id/1.0.0";
inline constexpr std::string_view kPushProtocol = "/ipfs/id/push/1.0.0";
// The protocol version this network announces in its Identify messages.
inline constexpr std::string_view kProtocolVersion = "/cvm/identify/0.1.0";

struct Limits {
  std::size_t max_message_size = 8 * 1024;
  std::size_t max_addresses = 64;
  std::size_t max_protocols = 256;
  std::size_t max_text = 1024;
};

// One Identify message. Every field is optional on the wire; a missing text is empty here.
struct Info {
  std::optional<identity::PublicKey> public_key;
  std::string protocol_version;
  std::string agent_version;
  std::vector<Multiaddr> listen_addresses;
  std::optional<Multiaddr> observed_address;
  std::vector<std::string> protocols;
};

// Encoding and decoding of the protobuf message. Addresses that do not parse are skipped (a peer
// may speak transports we do not), every count and size is checked against `limits`.
std::vector<std::uint8_t> encode(const Info& info);
Result<Info> decode(std::span<const std::uint8_t> bytes, const Limits& limits = {});

// The agent version of this client: "p2p-transport/0.1.0 (os: <os>; arch: <arch>; commit: <commit>;
// ts: <unix seconds>; date: <RFC 3339 UTC date-time with +00:00>)". Fails for a build time that no
// calendar date of years 0 to 9999 represents.
Result<std::string> agent_version(std::string_view os, std::string_view arch, std::string_view commit,
                                  std::int64_t build_unix_seconds);

namespace event {
// A peer answered our request (`pushed` false) or pushed an update on its own (`pushed` true).
struct Received {
  PeerId peer;
  Info info;
  bool pushed = false;
};
// We answered a peer's request.
struct Sent {
  PeerId peer;
};
struct Error {
  PeerId peer;
  p2p::Error error;
};
}  // namespace event
using Event = std::variant<event::Received, event::Sent, event::Error>;

struct Config {
  std::string protocol_version{kProtocolVersion};
  std::string agent_version;
  std::chrono::milliseconds timeout{10'000};
  Limits limits{};
  std::size_t max_queued_events = 1024;
};

class Identify {
 public:
  // Registers the handlers on the swarm. The public key sent is the one the local peer id holds.
  Identify(Swarm& swarm, Config config);
  ~Identify();
  Identify(const Identify&) = delete;
  Identify& operator=(const Identify&) = delete;

  // Addresses announced besides the swarm's listen addresses (external, relayed).
  void add_address(const Multiaddr& address);
  void remove_address(const Multiaddr& address);

  // Asks `peer` (connected) for its information; also reported as an event.
  Task<Result<Info>> request(const PeerId& peer);
  // Pushes our current information to a connected peer.
  Task<Result<void>> push(const PeerId& peer);
  // Pushes it to every connected peer, in the background (after our addresses changed).
  void push_to_connected();

  // Starts a request on every new connection.
  void on_swarm_event(const SwarmEvent& e);

  std::optional<Event> poll_event();
  // nullopt once this member is destroyed.
  Task<std::optional<Event>> next_event();

  // What we would send to `peer` now.
  Info local_info(const PeerId& peer) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace p2p::identify
