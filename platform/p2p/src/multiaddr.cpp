/*
 * Converts multiaddrs between their text form, their binary form and a list of typed components.
 * Both readers go through the input from left to right, append one component per protocol and
 * refuse the whole address at the first error or when nothing was found. Both writers walk the
 * components in the same order, so an address that was read can be written in either form. A new
 * component type needs a branch in all four functions.
 */
#include "p2p/multiaddr.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "p2p/varint.hpp"

namespace p2p {
namespace mc = multiaddr_component;
namespace {

// Protocol codes as they stand in the binary form. to_bytes writes them and from_bytes switches on
// them, so other peers can read our addresses only while these values stay the same.
constexpr std::uint64_t kIp4 = 4, kTcp = 6, kIp6 = 41, kDns = 53, kDns4 = 54, kDns6 = 55, kP2pCircuit = 290, kP2p = 421,
                        kTls = 448, kWs = 477, kWss = 478;
constexpr std::size_t kMaxDnsName = 253;

std::unexpected<Error> bad(std::string_view text, std::string why) {
  return fail(ErrorKind::InvalidData, "invalid multiaddr '" + std::string(text) + "': " + why);
}

// Used by both readers, so that a name taken from binary can also be written as text: a '/' inside
// it would split into further components. The cast matters where char is signed, as bytes from
// 0x80 up would otherwise be negative and count as control characters; they are accepted.
bool valid_dns_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxDnsName) return false;
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

Result<Multiaddr> Multiaddr::parse(std::string_view text) {
  if (text.empty() || text.front() != '/') return bad(text, "must begin with '/'");
  std::vector<std::string_view> parts;
  std::size_t pos = 1;
  // The bound is inclusive so that a trailing '/' yields one last empty part: "/ws/" gives "ws"
  // and "". Only that one is dropped below, so "/ws//" still fails, on an empty protocol name.
  while (pos <= text.size()) {
    const auto next = text.find('/', pos);
    const auto end = next == std::string_view::npos ? text.size() : next;
    parts.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing '/' is allowed
  std::vector<Component> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view name = parts[i];
    // Takes the part after the name and moves i onto it, so the loop goes on with the next name.
    // The part is not looked at as a protocol: "/dns/tcp" is a host called "tcp". Nothing is
    // returned when the name was the last part.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= parts.size()) return std::nullopt;
      return parts[++i];
    };
    if (name == "ws") {
      out.emplace_back(mc::Ws{});
    } else if (name == "tls") {
      out.emplace_back(mc::Tls{});
    } else if (name == "wss") {
      out.emplace_back(mc::Wss{});
    } else if (name == "p2p-circuit") {
      out.emplace_back(mc::P2pCircuit{});
    } else if (name == "ip4" || name == "ip6") {
      auto v = value();
      if (!v) return bad(text, "missing address after /" + std::string(name));
      boost::system::error_code ec;
      if (name == "ip4") {
        auto a = boost::asio::ip::make_address_v4(std::string(*v), ec);
        if (ec) return bad(text, "invalid IPv4 address '" + std::string(*v) + "'");
        out.emplace_back(mc::Ip4{a.to_bytes()});
      } else {
        auto a = boost::asio::ip::make_address_v6(std::string(*v), ec);
        // A scope id, as in "fe80::1%1", is refused because the component stores only the 16
        // address bytes and would lose it.
        if (ec || a.scope_id() != 0) return bad(text, "invalid IPv6 address '" + std::string(*v) + "'");
        out.emplace_back(mc::Ip6{a.to_bytes()});
      }
    } else if (name == "dns" || name == "dns4" || name == "dns6") {
      auto v = value();
      if (!v || !valid_dns_name(*v)) return bad(text, "invalid domain name after /" + std::string(name));
      std::string n(*v);
      if (name == "dns")
        out.emplace_back(mc::Dns{n});
      else if (name == "dns4")
        out.emplace_back(mc::Dns4{n});
      else
        out.emplace_back(mc::Dns6{n});
    } else if (name == "tcp") {
      auto v = value();
      // Wider than 16 bits, so that 70000 is seen as too large and refused instead of wrapping to
      // 4464.
      unsigned port = 0;
      if (!v || v->empty()) return bad(text, "missing port after /tcp");
      auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      // Comparing the end pointer refuses text after the digits, such as "80x". from_chars takes
      // no leading space or plus sign, and a number too big for unsigned comes back as an error.
      if (ec != std::errc() || p != v->data() + v->size() || port > 65535)
        return bad(text, "invalid TCP port '" + std::string(*v) + "'");
      out.emplace_back(mc::Tcp{static_cast<std::uint16_t>(port)});
    } else if (name == "p2p" || name == "ipfs") {
      // Both spellings give the same component, so "/ipfs/..." is printed back as "/p2p/...".
      auto v = value();
      if (!v) return bad(text, "missing peer id after /p2p");
      auto id = PeerId::from_base58(*v);
      if (!id) return bad(text, id.error().cause());
      out.emplace_back(mc::P2p{std::move(*id)});
    } else {
      return bad(text, "unknown protocol '" + std::string(name) + "'");
    }
  }
  // Reached by "/" alone, whose only part is the dropped empty one.
  if (out.empty()) return bad(text, "no component");
  return Multiaddr(std::move(out));
}

// Appends each component's protocol name and value. The last else stands for P2pCircuit without
// testing for it, so a new component type without a branch of its own would compile and print as
// "/p2p-circuit".
std::string Multiaddr::to_string() const {
  std::string s;
  for (const auto& c : components_) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, mc::Ip4>) {
            s += "/ip4/" + boost::asio::ip::address_v4(v.octets).to_string();
          } else if constexpr (std::is_same_v<T, mc::Ip6>) {
            s += "/ip6/" + boost::asio::ip::address_v6(v.octets).to_string();
          } else if constexpr (std::is_same_v<T, mc::Dns>) {
            s += "/dns/" + v.name;
          } else if constexpr (std::is_same_v<T, mc::Dns4>) {
            s += "/dns4/" + v.name;
          } else if constexpr (std::is_same_v<T, mc::Dns6>) {
            s += "/dns6/" + v.name;
          } else if constexpr (std::is_same_v<T, mc::Tcp>) {
            s += "/tcp/" + std::to_string(v.port);
          } else if constexpr (std::is_same_v<T, mc::Tls>) {
            s += "/tls";
          } else if constexpr (std::is_same_v<T, mc::Ws>) {
            s += "/ws";
          } else if constexpr (std::is_same_v<T, mc::Wss>) {
            s += "/wss";
          } else if constexpr (std::is_same_v<T, mc::P2p>) {
            s += "/p2p/" + v.peer.to_base58();
          } else {
            s += "/p2p-circuit";
          }
        },
        c);
  }
  return s;
}

// Writes each component as its code followed by its value. Addresses and ports have a fixed size
// and carry no length; names and peer ids are preceded by theirs. As in to_string, the last else
// takes whatever type has no branch.
std::vector<std::uint8_t> Multiaddr::to_bytes() const {
  std::vector<std::uint8_t> out;
  auto with_len = [&](std::span<const std::uint8_t> b) {
    varint::append(out, b.size());
    out.insert(out.end(), b.begin(), b.end());
  };
  auto name_bytes = [](const std::string& n) {
    return std::span(reinterpret_cast<const std::uint8_t*>(n.data()), n.size());
  };
  for (const auto& c : components_) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, mc::Ip4>) {
            varint::append(out, kIp4);
            out.insert(out.end(), v.octets.begin(), v.octets.end());
          } else if constexpr (std::is_same_v<T, mc::Ip6>) {
            varint::append(out, kIp6);
            out.insert(out.end(), v.octets.begin(), v.octets.end());
          } else if constexpr (std::is_same_v<T, mc::Dns>) {
            varint::append(out, kDns);
            with_len(name_bytes(v.name));
          } else if constexpr (std::is_same_v<T, mc::Dns4>) {
            varint::append(out, kDns4);
            with_len(name_bytes(v.name));
          } else if constexpr (std::is_same_v<T, mc::Dns6>) {
            varint::append(out, kDns6);
            with_len(name_bytes(v.name));
          } else if constexpr (std::is_same_v<T, mc::Tcp>) {
            varint::append(out, kTcp);
            // High byte first, whatever the machine's byte order: port 443 becomes 0x01 0xBB.
            out.push_back(static_cast<std::uint8_t>(v.port >> 8));
            out.push_back(static_cast<std::uint8_t>(v.port));
          } else if constexpr (std::is_same_v<T, mc::Tls>) {
            varint::append(out, kTls);
          } else if constexpr (std::is_same_v<T, mc::Ws>) {
            varint::append(out, kWs);
          } else if constexpr (std::is_same_v<T, mc::Wss>) {
            varint::append(out, kWss);
          } else if constexpr (std::is_same_v<T, mc::P2p>) {
            varint::append(out, kP2p);
            with_len(v.peer.bytes());
          } else {
            varint::append(out, kP2pCircuit);
          }
        },
        c);
  }
  return out;
}

// Reads codes until the input is used up. The helpers below share the span bytes and cut from its
// front whatever they take, so each step starts where the last one ended.
Result<Multiaddr> Multiaddr::from_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<Component> out;
  auto err = [](std::string why) { return fail(ErrorKind::InvalidData, "invalid binary multiaddr: " + why); };
  while (!bytes.empty()) {
    varint::Decoded code{};
    if (varint::decode(bytes, code) != varint::Step::Done) return err("bad protocol code");
    bytes = bytes.subspan(code.length);
    // Takes n bytes, or nothing when fewer are left; the view returned points into the caller's
    // input.
    auto fixed = [&](std::size_t n) -> std::optional<std::span<const std::uint8_t>> {
      if (bytes.size() < n) return std::nullopt;
      auto v = bytes.first(n);
      bytes = bytes.subspan(n);
      return v;
    };
    // Reads a length and then that many bytes.
    auto sized = [&]() -> std::optional<std::span<const std::uint8_t>> {
      varint::Decoded len{};
      if (varint::decode(bytes, len) != varint::Step::Done) return std::nullopt;
      bytes = bytes.subspan(len.length);
      // Compared before the cast below: where size_t is 32 bits, a huge length would otherwise be
      // cut down to one that seems to fit.
      if (len.value > bytes.size()) return std::nullopt;
      return fixed(static_cast<std::size_t>(len.value));
    };
    switch (code.value) {
      case kIp4: {
        auto v = fixed(4);
        if (!v) return err("truncated ip4");
        mc::Ip4 ip{};
        std::copy(v->begin(), v->end(), ip.octets.begin());
        out.emplace_back(ip);
        break;
      }
      case kIp6: {
        auto v = fixed(16);
        if (!v) return err("truncated ip6");
        mc::Ip6 ip{};
        std::copy(v->begin(), v->end(), ip.octets.begin());
        out.emplace_back(ip);
        break;
      }
      case kTcp: {
        auto v = fixed(2);
        if (!v) return err("truncated tcp");
        // Undoes the split in to_bytes: 0x01 0xBB gives 256 + 187 = 443.
        out.emplace_back(mc::Tcp{static_cast<std::uint16_t>(((*v)[0] << 8) | (*v)[1])});
        break;
      }
      case kDns:
      case kDns4:
      case kDns6: {
        auto v = sized();
        if (!v) return err("truncated domain name");
        std::string name(v->begin(), v->end());
        if (!valid_dns_name(name)) return err("invalid domain name");
        // The three kinds share one layout, and only the code tells which component to build.
        if (code.value == kDns)
          out.emplace_back(mc::Dns{name});
        else if (code.value == kDns4)
          out.emplace_back(mc::Dns4{name});
        else
          out.emplace_back(mc::Dns6{name});
        break;
      }
      case kP2p: {
        auto v = sized();
        if (!v) return err("truncated peer id");
        auto id = PeerId::from_bytes(*v);
        if (!id) return err(id.error().cause());
        out.emplace_back(mc::P2p{std::move(*id)});
        break;
      }
      case kTls:
        out.emplace_back(mc::Tls{});
        break;
      case kWs:
        out.emplace_back(mc::Ws{});
        break;
      case kWss:
        out.emplace_back(mc::Wss{});
        break;
      case kP2pCircuit:
        out.emplace_back(mc::P2pCircuit{});
        break;
      default:
        // An unknown code cannot be skipped, because the size of its value is unknown too.
        return err("unknown protocol code " + std::to_string(code.value));
    }
  }
  if (out.empty()) return err("no component");
  return Multiaddr(std::move(out));
}

// Returns a longer copy and leaves this address as it was.
Multiaddr Multiaddr::with(Component c) const {
  auto copy = components_;
  copy.push_back(std::move(c));
  return Multiaddr(std::move(copy));
}

// Looks at the last component only. In "/p2p/A/p2p-circuit/p2p/B" the answer is B, and
// "/p2p/A/p2p-circuit" has none, since A there is not the end of the address.
std::optional<PeerId> Multiaddr::peer_id() const {
  if (components_.empty()) return std::nullopt;
  if (auto* p = std::get_if<mc::P2p>(&components_.back())) return p->peer;
  return std::nullopt;
}

// Drops at most one component, the one peer_id would report. An address made of a peer id alone
// becomes empty, which neither parse nor from_bytes ever returns.
Multiaddr Multiaddr::without_peer_id() const {
  auto copy = components_;
  if (!copy.empty() && std::holds_alternative<mc::P2p>(copy.back())) copy.pop_back();
  return Multiaddr(std::move(copy));
}

}  // namespace p2p
