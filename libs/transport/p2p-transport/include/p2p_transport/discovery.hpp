// The discovery messages the transport task serves: value lookups by key (`discovery::msg::Query`,
// answered with the value's bytes or a `QueryFailure`) and the list of peers to look for
// (`ScheduleNodeDiscovery`), plus the timer's `NodeDiscoveryEvent`. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "actask/reply.hpp"
#include "p2p/peer_id.hpp"

namespace p2p_transport::discovery {

struct QueryFailure {
  struct KeyNotFound {
    std::string key;
  };
  struct ValueSendError {
    std::string description;
  };
  struct RetryTimeOverflow {};
  struct OutboundFailure {
    std::string description;
  };
  std::variant<KeyNotFound, ValueSendError, RetryTimeOverflow, OutboundFailure> value;

  std::string display() const;
  std::string debug() const;
};

namespace msg {

struct Query {
  static constexpr std::string_view full_type_name = "discovery::msg::Query";
  using Response = std::expected<std::vector<std::uint8_t>, QueryFailure>;
  std::string key;
  std::string debug() const;
};

// The peers that announce themselves as providers of `key` (one Kademlia lookup, at most
// `kMaxProviders` of them): an empty list when none is known yet; the caller decides whether to look
// again. The discovery service weighs their answers (it trusts some peers more than others).
struct FindProviders {
  static constexpr std::string_view full_type_name = "discovery::msg::FindProviders";
  static constexpr std::size_t kMaxProviders = 20;
  using Response = std::expected<std::vector<p2p::PeerId>, QueryFailure>;
  std::string key;
  std::string debug() const;
};

// The value that one provider serves under `key` ("/discover-message/1"), asked once: a failure is
// answered at once, with no retry through another provider.
struct AskProvider {
  static constexpr std::string_view full_type_name = "discovery::msg::AskProvider";
  using Response = std::expected<std::vector<std::uint8_t>, QueryFailure>;
  std::string key;
  p2p::PeerId provider;
  std::string debug() const;
};

struct ScheduleNodeDiscovery {
  static constexpr std::string_view full_type_name = "discovery::msg::ScheduleNodeDiscovery";
  std::vector<std::string> peer_ids;  // base58; the ticks take them from the end
};

}  // namespace msg

struct NodeDiscoveryEvent {
  static constexpr std::string_view full_type_name = "p2p_transport::p2p::NodeDiscoveryEvent";
};

struct PendingDiscoveryQuery {
  std::string key;
  actask::Reply<msg::Query::Response> reply;
  std::uint64_t retries;
};

// The outcome of the last provider lookup of a key: the provider to ask, or none.
struct DiscoveredProvider {
  std::optional<p2p::PeerId> found;
};

}  // namespace p2p_transport::discovery
