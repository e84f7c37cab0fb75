// Address helpers of the transport and the Identify agent version. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actask/error.hpp"
#include "p2p/multiaddr.hpp"
#include "p2p/peer_id.hpp"
#include "p2p_transport/params.hpp"

namespace p2p_transport::utils {

// An address text to a multiaddr: a text starting with "/" as it is; an IP socket address
// ("1.2.3.4:80", "[::1]:80") as /ip4 or /ip6 with /tcp; "name:port" as /dns/name/tcp/port.
// With `peer`, the result ends with /p2p/<peer> (see `with_peer_id`).
std::expected<p2p::Multiaddr, actask::GeneralError> parse_multiaddr(std::string_view text,
                                                                    const std::optional<p2p::PeerId>& peer = {});
// Appends /p2p/<peer> unless the text already holds a /p2p/ component (then WARN and unchanged).
std::expected<p2p::Multiaddr, actask::GeneralError> with_peer_id(std::string_view text, const p2p::PeerId& peer);
p2p::Multiaddr without_peer_id(const p2p::Multiaddr& address);
// Sets the WebSocket component: /wss with TLS settings, /ws without; a trailing /p2p stays last.
p2p::Multiaddr with_websocket_protocol(const p2p::Multiaddr& address, const std::optional<WebsocketTls>& tls);
// False for an unspecified IP address or TCP port 0.
bool is_concrete_address(const p2p::Multiaddr& address);
// The first /p2p/ component of an address, wherever it stands.
std::optional<p2p::PeerId> first_peer_id(const p2p::Multiaddr& address);

// "p2p-transport/0.1.0 (os: ...; arch: ...; commit: ...; ts: ...; date: ...)" from the build's
// facts; "Invalid build timestamp" for a time no date represents.
std::expected<std::string, actask::GeneralError> agent_version();

}  // namespace p2p_transport::utils
