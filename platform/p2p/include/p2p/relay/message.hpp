// The circuit relay v2 messages (hop: client to relay; stop: relay to the reserved peer) as plain
// values, with their decoders and encoders. The decoders are the only entry of peer bytes: a message
// above `Limits::max_message_size`, more addresses than `max_addresses`, a voucher above
// `max_voucher_size` or a peer entry whose id is no peer id is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "p2p/multiaddr.hpp"

namespace p2p::relay {

inline constexpr std::string_view kHopProtocol = "/libp2p/circuit/relay/0.2.0/hop";
inline constexpr std::string_view kStopProtocol = "/libp2p/circuit/relay/0.2.0/stop";

enum class Status : int {
  Ok = 100,
  ReservationRefused = 200,
  ResourceLimitExceeded = 201,
  PermissionDenied = 202,
  ConnectionFailed = 203,
  NoReservation = 204,
  MalformedMessage = 400,
  UnexpectedMessage = 401,
};
const char* status_name(Status s);

struct Limit {
  std::optional<std::uint32_t> duration;  // seconds
  std::optional<std::uint64_t> data;      // bytes
};

struct Peer {
  PeerId id;
  std::vector<Multiaddr> addresses;
};

struct Reservation {
  std::uint64_t expire = 0;  // Unix seconds
  std::vector<Multiaddr> addresses;
  std::vector<std::uint8_t> voucher;
};

enum class HopType : int { Reserve = 0, Connect = 1, Status = 2 };
struct HopMessage {
  HopType type = HopType::Status;
  std::optional<Peer> peer;
  std::optional<Reservation> reservation;
  std::optional<Limit> limit;
  std::optional<Status> status;
};

enum class StopType : int { Connect = 0, Status = 1 };
struct StopMessage {
  StopType type = StopType::Status;
  std::optional<Peer> peer;
  std::optional<Limit> limit;
  std::optional<Status> status;
};

struct Limits {
  std::size_t max_message_size = 4096;
  std::size_t max_addresses = 32;
  std::size_t max_voucher_size = 1024;
};

std::vector<std::uint8_t> encode(const HopMessage& m);
std::vector<std::uint8_t> encode(const StopMessage& m);
Result<HopMessage> decode_hop(std::span<const std::uint8_t> bytes, const Limits& limits = {});
Result<StopMessage> decode_stop(std::span<const std::uint8_t> bytes, const Limits& limits = {});

}  // namespace p2p::relay
