// The Kademlia RPC message (libp2p DHT protobuf) as a plain value, with its decoder and encoder.
//
// The decoder is the only entry of peer bytes: it refuses a message above `Limits::max_message_size`,
// more peers or addresses than the limits allow, a record value above `max_value_size`, and a key
// above `max_key_size`. Peer entries whose id is no peer id are refused; addresses that do not
// parse are skipped (a peer may speak transports we do not).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "p2p/kad/key.hpp"
#include "p2p/multiaddr.hpp"

namespace p2p::kad {

enum class MessageType : int { PutValue = 0, GetValue = 1, AddProvider = 2, GetProviders = 3, FindNode = 4, Ping = 5 };
enum class ConnectionType : int { NotConnected = 0, Connected = 1, CanConnect = 2, CannotConnect = 3 };

struct PeerInfo {
  PeerId id;
  std::vector<Multiaddr> addresses;
  ConnectionType connection = ConnectionType::NotConnected;
};

struct Record {
  Bytes key;
  Bytes value;
  std::string time_received;  // RFC 3339, as peers send it; informative only
};

struct Message {
  MessageType type = MessageType::Ping;
  Bytes key;
  std::optional<Record> record;
  std::vector<PeerInfo> closer_peers;
  std::vector<PeerInfo> provider_peers;
};

struct Limits {
  std::size_t max_message_size = 64 * 1024;
  std::size_t max_peers = 64;      // per list
  std::size_t max_addresses = 32;  // per peer
  std::size_t max_key_size = 1024;
  std::size_t max_value_size = 60 * 1024;
};

Bytes encode(const Message& m);
Result<Message> decode(std::span<const std::uint8_t> bytes, const Limits& limits = {});

const char* message_type_name(MessageType t);

}  // namespace p2p::kad
