// The transport's parameters: where its key comes from, how it takes part in the network, its
// bootnodes, allow list, inbound queue and own task handle. Plain values, consumed by
// `P2PTransport::make`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/secret_bytes.hpp"
#include "cvm_runtime/services/transport/provider/receive_transport_message.hpp"
#include "runtime/mpsc.hpp"

namespace p2p_transport {

// The source of the node's identity key.
// A seed or an encoded key is key material: its buffer is wiped whenever it is released (on
// destruction, and before an assignment replaces it), and a moved-from one holds nothing.
template <class Buffer>
struct WipedKeyText {
  Buffer value;
  WipedKeyText() = default;
  explicit WipedKeyText(Buffer b) : value(std::move(b)) {}
  WipedKeyText(const WipedKeyText&) = default;
  WipedKeyText(WipedKeyText&& o) noexcept : value(std::move(o.value)) { o.wipe(); }
  WipedKeyText& operator=(WipedKeyText o) noexcept {
    wipe();
    value = std::move(o.value);
    o.wipe();
    return *this;
  }
  ~WipedKeyText() { wipe(); }
  // Zeroes the whole allocation (what a shorter value left behind included), keeping the size.
  void wipe() noexcept {
    if (value.capacity() > 0) core::secure_wipe(value.data(), value.capacity() * sizeof(*value.data()));
  }
};

struct NodePrivateKey {
  struct Seed {
    WipedKeyText<std::vector<std::uint8_t>> bytes;
  };
  struct File {
    std::filesystem::path path;
  };
  struct Base58 {
    WipedKeyText<std::string> text;
  };
  std::variant<Seed, File, Base58> value;

  static NodePrivateKey seed(std::string_view text) {
    return {Seed{WipedKeyText<std::vector<std::uint8_t>>({text.begin(), text.end()})}};
  }
  // Wipes the seed or the encoded key in place (a file path is no key material).
  void wipe() noexcept {
    if (auto* s = std::get_if<Seed>(&value)) s->bytes.wipe();
    if (auto* b = std::get_if<Base58>(&value)) b->text.wipe();
  }

  static NodePrivateKey file(std::filesystem::path p) { return {File{std::move(p)}}; }
  static NodePrivateKey base58(std::string text) { return {Base58{WipedKeyText<std::string>(std::move(text))}}; }
};

// How the node takes part: listens on an address (and relays for others), listens through a relay
// bootnode, or only dials out.
struct ConnectionMode {
  struct Direct {
    std::string listen_address;
    friend bool operator==(const Direct&, const Direct&) = default;
  };
  struct Relay {
    friend bool operator==(const Relay&, const Relay&) = default;
  };
  struct Dialer {
    friend bool operator==(const Dialer&, const Dialer&) = default;
  };
  std::variant<Direct, Relay, Dialer> value{Dialer{}};

  static ConnectionMode direct(std::string address) { return {Direct{std::move(address)}}; }
  static ConnectionMode relay() { return {Relay{}}; }
  static ConnectionMode dialer() { return {Dialer{}}; }
  bool is_direct() const { return std::holds_alternative<Direct>(value); }
  bool is_relay() const { return std::holds_alternative<Relay>(value); }
  bool is_dialer() const { return std::holds_alternative<Dialer>(value); }
  friend bool operator==(const ConnectionMode&, const ConnectionMode&) = default;
};

struct WebsocketTls {
  std::vector<std::filesystem::path> certificate_paths;
  std::filesystem::path private_key_path;
};

using InboundSender = runtime::mpsc::Sender<cvm_runtime::services::transport::provider::ReceiveTransportMessage>;

// `Handler` is the transport task's own handle (actask::TaskSender<P2PTransport>), a template
// parameter only so that this header does not depend on the task.
template <class Handler>
struct BasicP2PTransportParams {
  std::optional<std::string> websocket_listen_address;
  std::optional<NodePrivateKey> private_key;
  std::optional<std::vector<std::string>> bootnodes;
  std::optional<Handler> handler;
  std::optional<InboundSender> transport_sender;
  std::optional<std::set<std::string>> whitelist;
  std::optional<ConnectionMode> connection_mode;
  bool node_discovery_disabled = true;
  std::optional<WebsocketTls> websocket_tls;
  std::optional<std::set<std::string>> external_addresses;

  BasicP2PTransportParams with_private_key(NodePrivateKey k) && {
    private_key = std::move(k);
    return std::move(*this);
  }
  BasicP2PTransportParams with_bootnodes(std::vector<std::string> b) && {
    bootnodes = std::move(b);
    return std::move(*this);
  }
  BasicP2PTransportParams with_handler(Handler h) && {
    handler = std::move(h);
    return std::move(*this);
  }
  BasicP2PTransportParams with_transport_sender(InboundSender s) && {
    transport_sender = std::move(s);
    return std::move(*this);
  }
  BasicP2PTransportParams with_whitelist(std::set<std::string> w) && {
    whitelist = std::move(w);
    return std::move(*this);
  }
  BasicP2PTransportParams with_connection_mode(ConnectionMode m) && {
    connection_mode = std::move(m);
    return std::move(*this);
  }
};

}  // namespace p2p_transport
