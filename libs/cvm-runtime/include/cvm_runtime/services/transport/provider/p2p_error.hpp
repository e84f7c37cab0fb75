// The failures of the peer-to-peer transport's own steps. Internal to the transport: never
// serialised, never sent, never turned into a `TransportError`. A raise site turns it at once into
// the framework's general error value (`to_general`), and from then on only its text is used.
//
// Display: a fixed text followed verbatim by the detail ("Invalid peer id: " + detail).
// Debug: the variant name, or the name and the quoted detail ("InvalidPeerId(\"...\")").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actask/error.hpp"
#include "basic_types/types/debug_text.hpp"

namespace cvm_runtime::services::transport::provider {

class P2PError {
 public:
  enum class Kind : std::uint8_t {
    PendingRequestValueKeyNotFound,
    MultiaddrParsingError,
    AddressParsingError,
    EmptyKademliaResponse,
    EmptyBootnodes,
    MissingParameter,
    InvalidPeerId,
    CannotCreateKeypair,
    DialNotWhitelistedPeer,
  };

  static P2PError pending_request_value_key_not_found(std::string d) {
    return {Kind::PendingRequestValueKeyNotFound, std::move(d)};
  }
  static P2PError multiaddr_parsing(std::string d) { return {Kind::MultiaddrParsingError, std::move(d)}; }
  static P2PError address_parsing(std::string d) { return {Kind::AddressParsingError, std::move(d)}; }
  static P2PError empty_kademlia_response() { return {Kind::EmptyKademliaResponse, std::nullopt}; }
  static P2PError empty_bootnodes() { return {Kind::EmptyBootnodes, std::nullopt}; }
  static P2PError missing_parameter(std::string name) { return {Kind::MissingParameter, std::move(name)}; }
  static P2PError invalid_peer_id(std::string d) { return {Kind::InvalidPeerId, std::move(d)}; }
  static P2PError cannot_create_keypair(std::string d) { return {Kind::CannotCreateKeypair, std::move(d)}; }
  static P2PError dial_not_whitelisted_peer(std::string peer) {
    return {Kind::DialNotWhitelistedPeer, std::move(peer)};
  }

  Kind kind() const { return kind_; }
  const std::optional<std::string>& detail() const { return detail_; }

  std::string_view name() const { return entry().name; }

  std::string display() const {
    const auto& e = entry();
    if (!detail_) return std::string(e.prefix);
    return std::string(e.prefix) + *detail_ + std::string(e.suffix);
  }
  std::string debug() const {
    if (!detail_) return std::string(name());
    return std::string(name()) + "(" + basic_types::debug_quoted(*detail_) + ")";
  }
  // The transport's general error value, showing this error's text.
  actask::GeneralError to_general() const { return actask::GeneralError(display()); }

  friend bool operator==(const P2PError&, const P2PError&) = default;

 private:
  struct Entry {
    std::string_view name, prefix, suffix;
  };
  P2PError(Kind k, std::optional<std::string> d) : kind_(k), detail_(std::move(d)) {}

  const Entry& entry() const {
    static constexpr std::array<Entry, 9> table{{
        {"PendingRequestValueKeyNotFound", "unknown pending_request_value key ", ""},
        {"MultiaddrParsingError", "wrong multiaddr format ", ""},
        {"AddressParsingError", "wrong address format ", ""},
        {"EmptyKademliaResponse", "Empty kademlia response", ""},
        {"EmptyBootnodes", "Bootnodes not defined", ""},
        {"MissingParameter", "P2P transport parameter ", " is missing"},
        {"InvalidPeerId", "Invalid peer id: ", ""},
        {"CannotCreateKeypair", "Cannot create keypair: ", ""},
        {"DialNotWhitelistedPeer", "Tried to dial not whitelisted peer: ", ""},
    }};
    return table[static_cast<std::size_t>(kind_)];
  }

  Kind kind_;
  std::optional<std::string> detail_;
};

}  // namespace cvm_runtime::services::transport::provider
