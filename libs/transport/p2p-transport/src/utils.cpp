/*
 * Turns address text into multiaddrs, adjusts and inspects them, and builds the agent version
 * string. parse_multiaddr accepts three spellings: text starting with a slash is taken as it is,
 * an IP literal with a port goes through socket_address, and the rest must be a domain name with a
 * port. Each ends as multiaddr text for Multiaddr::parse, reached through with_peer_id when a peer
 * is given. Failures come back as a GeneralError, and no state is kept between calls.
 */
#include "p2p_transport/utils.hpp"

#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "build_info/build_info.hpp"
#include "cvm_runtime/services/transport/provider/p2p_error.hpp"
#include "p2p/identify.hpp"
#include "runtime/log.hpp"

namespace p2p_transport::utils {

namespace {

using cvm_runtime::services::transport::provider::P2PError;
using p2p::Multiaddr;
namespace mc = p2p::multiaddr_component;

std::unexpected<actask::GeneralError> raise(const P2PError& e) { return std::unexpected(e.to_general()); }

// "1.2.3.4:80" or "[::1]:80" as /ip4/.../tcp/... or /ip6/.../tcp/...
std::optional<std::string> socket_address(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    // In "[::1]:80" the match is at 4, so the host is the 3 characters from 1 ("::1") and the port
    // starts at 6.
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // A second colon means IPv6 without brackets, as in "::1:80", where the port cannot be told
    // from the last group.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // Five digits give at most 99999, so the sum below cannot overflow before the range check.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  // With an error code make_address does not throw. A host such as example.com ends here as
  // nullopt, which lets parse_multiaddr try it as a domain name.
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  // IPv6 hosts become /ip6/ (an /ip4/ component cannot hold them).
  return (ip.is_v4() ? "/ip4/" : "/ip6/") + ip.to_string() + "/tcp/" + std::to_string(value);
}

bool is_domain_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  // The bound includes name.size() so that "a." gets one more pass with an empty label and is
  // refused.
  while (start <= name.size()) {
    auto dot = name.find('.', start);
    auto label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which would be
    // undefined behaviour.
    for (char c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

// An id already in the text wins: the text is parsed unchanged and the given peer appears only in
// the warning.
std::expected<Multiaddr, actask::GeneralError> with_peer_id(std::string_view text, const p2p::PeerId& peer) {
  std::string full(text);
  if (full.find("/p2p/") != std::string::npos) {
    runtime::log::get("p2p_transport::utils")->warn("multiaddr {} already contains peer id: {}", full, peer);
  } else {
    full += "/p2p/" + peer.to_base58();
  }
  auto m = Multiaddr::parse(full);
  if (!m)
    return raise(P2PError::multiaddr_parsing("failed to add peer id to multiaddress string '" + std::string(text) +
                                             "' with error '" + m.error().display() + "'"));
  return std::move(*m);
}

std::expected<Multiaddr, actask::GeneralError> parse_multiaddr(std::string_view text,
                                                               const std::optional<p2p::PeerId>& peer) {
  std::string prepared;
  if (!text.empty() && text.front() == '/') {
    prepared = std::string(text);
  } else if (auto s = socket_address(text)) {
    prepared = *s;
  } else {
    // Without a colon the name is the whole text, so "example.com" passes the domain check and
    // then gets the error about the missing port.
    auto colon = text.find(':');
    auto name = text.substr(0, colon);
    if (!is_domain_name(name))
      return raise(P2PError::address_parsing("failed to parse '" + std::string(text) +
                                             "' as socket address or DNS domain name with error 'invalid socket "
                                             "address syntax', 'invalid domain name'"));
    if (colon == std::string_view::npos)
      return raise(P2PError::address_parsing(
          std::string(text) + " doesn't have the expected address format: [ip_address|domain_name]:port"));
    auto rest = text.substr(colon + 1);
    // The port is not checked here; "http" goes into the multiaddr text and Multiaddr::parse
    // refuses it.
    auto port = rest.substr(0, rest.find(':'));
    prepared = "/dns/" + std::string(name) + "/tcp/" + std::string(port);
  }
  if (peer) return with_peer_id(prepared, *peer);
  auto m = Multiaddr::parse(prepared);
  if (!m)
    return raise(P2PError::multiaddr_parsing("failed to parse given multiaddress string '" + prepared +
                                             "' with error '" + m.error().display() + "'"));
  return std::move(*m);
}

Multiaddr without_peer_id(const Multiaddr& address) { return address.without_peer_id(); }

// A peer id at the end is taken off first and put back last, so /tcp/80/p2p/X becomes
// /tcp/80/ws/p2p/X. Only the presence of tls matters, not its contents.
Multiaddr with_websocket_protocol(const Multiaddr& address, const std::optional<WebsocketTls>& tls) {
  std::vector<p2p::Component> cs = address.components();
  std::optional<p2p::Component> peer;
  if (!cs.empty() && std::holds_alternative<mc::P2p>(cs.back())) {
    peer = cs.back();
    cs.pop_back();
  }
  const p2p::Component wanted = tls ? p2p::Component{mc::Wss{}} : p2p::Component{mc::Ws{}};
  const p2p::Component unwanted = tls ? p2p::Component{mc::Ws{}} : p2p::Component{mc::Wss{}};
  // The opposite protocol is replaced where it stands, and the wanted one is appended only if
  // absent, so a second call changes nothing.
  if (auto it = std::find(cs.begin(), cs.end(), unwanted); it != cs.end())
    *it = wanted;
  else if (std::find(cs.begin(), cs.end(), wanted) == cs.end())
    cs.push_back(wanted);
  if (peer) cs.push_back(*peer);
  return Multiaddr(std::move(cs));
}

// Refuses an all-zero IP or TCP port 0. Other components, such as a DNS name, are not examined,
// and an address with no components passes.
bool is_concrete_address(const Multiaddr& address) {
  for (auto& c : address.components()) {
    if (auto* v4 = std::get_if<mc::Ip4>(&c); v4 && v4->octets == std::array<std::uint8_t, 4>{}) return false;
    if (auto* v6 = std::get_if<mc::Ip6>(&c); v6 && v6->octets == std::array<std::uint8_t, 16>{}) return false;
    if (auto* t = std::get_if<mc::Tcp>(&c); t && t->port == 0) return false;
  }
  return true;
}

std::optional<p2p::PeerId> first_peer_id(const Multiaddr& address) {
  for (auto& c : address.components())
    if (auto* p = std::get_if<mc::P2p>(&c)) return p->peer;
  return std::nullopt;
}

std::expected<std::string, actask::GeneralError> agent_version() {
  const auto info = build_info::get_build_info();
  // The timestamp is unsigned here but passed on as signed; a larger value would turn negative in
  // the cast below.
  if (info.build_timestamp > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(actask::GeneralError("Invalid build timestamp"));
  auto v = p2p::identify::agent_version(info.os, info.arch, info.commit_hash,
                                        static_cast<std::int64_t>(info.build_timestamp));
  if (!v) return std::unexpected(actask::GeneralError("Invalid build timestamp"));
  return std::move(*v);
}

}  // namespace p2p_transport::utils
