// The libp2p ping protocol ("/ipfs/ping/1.0.0"): the dialer sends 32 random bytes, the listener
// sends them back, as often as the dialer likes on one stream. Kademlia peers ping a new contact
// before they take it into their routing table.
#pragma once

#include <chrono>
#include <string_view>

#include "p2p/swarm.hpp"

namespace p2p::ping {

inline constexpr std::string_view kProtocol = "/ipfs/ping/1.0.0";
inline constexpr std::size_t kPayloadSize = 32;

// Registers the responder on the swarm. Each stream is served for at most `idle` between two pings
// and at most `max_pings` pings.
void serve(Swarm& swarm, std::chrono::milliseconds idle = std::chrono::milliseconds(60'000),
           std::size_t max_pings = 1024);

// One ping to a connected peer; the round-trip time.
Task<Result<std::chrono::steady_clock::duration>> ping(
    Swarm& swarm, const PeerId& peer, std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));

}  // namespace p2p::ping
