// Multiaddrs: self-describing network addresses such as /ip4/127.0.0.1/tcp/4001/p2p/12D3Koo...
//
// Supported components: /ip4, /ip6, /dns, /dns4, /dns6, /tcp, /tls, /ws, /wss, /p2p and /p2p-circuit,
// in their text and binary forms (/tls/ws is the newer spelling of /wss; both are kept as written). Parsing checks
// every value (address syntax, port range, base58 peer id); printing gives the canonical text (IPv6 compressed). Plain
// value: copyable, comparable.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "p2p/error.hpp"
#include "p2p/peer_id.hpp"

namespace p2p {

namespace multiaddr_component {
struct Ip4 {
  std::array<std::uint8_t, 4> octets;
  friend bool operator==(const Ip4&, const Ip4&) = default;
};
struct Ip6 {
  std::array<std::uint8_t, 16> octets;
  friend bool operator==(const Ip6&, const Ip6&) = default;
};
struct Dns {
  std::string name;
  friend bool operator==(const Dns&, const Dns&) = default;
};
struct Dns4 {
  std::string name;
  friend bool operator==(const Dns4&, const Dns4&) = default;
};
struct Dns6 {
  std::string name;
  friend bool operator==(const Dns6&, const Dns6&) = default;
};
struct Tcp {
  std::uint16_t port;
  friend bool operator==(const Tcp&, const Tcp&) = default;
};
struct Tls {
  friend bool operator==(const Tls&, const Tls&) = default;
};
struct Ws {
  friend bool operator==(const Ws&, const Ws&) = default;
};
struct Wss {
  friend bool operator==(const Wss&, const Wss&) = default;
};
struct P2p {
  PeerId peer;
  friend bool operator==(const P2p&, const P2p&) = default;
};
struct P2pCircuit {
  friend bool operator==(const P2pCircuit&, const P2pCircuit&) = default;
};
}  // namespace multiaddr_component

using Component = std::variant<multiaddr_component::Ip4, multiaddr_component::Ip6, multiaddr_component::Dns,
                               multiaddr_component::Dns4, multiaddr_component::Dns6, multiaddr_component::Tcp,
                               multiaddr_component::Tls, multiaddr_component::Ws, multiaddr_component::Wss,
                               multiaddr_component::P2p, multiaddr_component::P2pCircuit>;

class Multiaddr {
 public:
  Multiaddr() = default;
  explicit Multiaddr(std::vector<Component> components) : components_(std::move(components)) {}

  static Result<Multiaddr> parse(std::string_view text);
  static Result<Multiaddr> from_bytes(std::span<const std::uint8_t> bytes);

  std::string to_string() const;
  std::vector<std::uint8_t> to_bytes() const;

  const std::vector<Component>& components() const { return components_; }
  bool empty() const { return components_.empty(); }
  Multiaddr with(Component c) const;
  // The peer id of a trailing /p2p component.
  std::optional<PeerId> peer_id() const;
  // This address without a trailing /p2p component.
  Multiaddr without_peer_id() const;

  std::string display() const { return to_string(); }
  std::string debug() const { return "Multiaddr(\"" + to_string() + "\")"; }

  friend bool operator==(const Multiaddr&, const Multiaddr&) = default;

 private:
  std::vector<Component> components_;
};

}  // namespace p2p
