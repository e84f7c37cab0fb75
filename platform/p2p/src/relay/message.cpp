#include "p2p/relay/message.hpp"

#include "protobuf_log.hpp"
#include "relay.pb.h"

namespace p2p::relay {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void put_peer(pb::relay::Peer* out, const Peer& p) {
  out->set_id(p.id.bytes().data(), p.id.bytes().size());
  for (const auto& a : p.addresses) {
    const auto b = a.to_bytes();
    out->add_addrs(b.data(), b.size());
  }
}

void put_limit(pb::relay::Limit* out, const Limit& l) {
  if (l.duration) out->set_duration(*l.duration);
  if (l.data) out->set_data(*l.data);
}

Result<std::vector<Multiaddr>> take_addresses(const google::protobuf::RepeatedPtrField<std::string>& in,
                                              const Limits& limits) {
  if (static_cast<std::size_t>(in.size()) > limits.max_addresses)
    return fail(ErrorKind::InvalidData, "relay message lists " + std::to_string(in.size()) + " addresses, more than " +
                                            std::to_string(limits.max_addresses));
  std::vector<Multiaddr> out;
  for (const auto& a : in)
    if (auto addr = Multiaddr::from_bytes(as_bytes(a))) out.push_back(std::move(*addr));
  return out;
}

Result<Peer> take_peer(const pb::relay::Peer& in, const Limits& limits) {
  auto id = PeerId::from_bytes(as_bytes(in.id()));
  if (!id) return std::unexpected(id.error().context("relay peer"));
  auto addrs = take_addresses(in.addrs(), limits);
  if (!addrs) return std::unexpected(addrs.error());
  return Peer{*id, std::move(*addrs)};
}

template <class Pb>
Result<void> parse(Pb& m, std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (bytes.size() > limits.max_message_size)
    return fail(ErrorKind::InvalidData, "relay message of " + std::to_string(bytes.size()) + " bytes is too large");
  ::p2p::detail::route_protobuf_log();
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "relay message is no valid protobuf");
  return {};
}

std::optional<Status> take_status(bool has, int v) {
  if (!has) return std::nullopt;
  switch (v) {
    case 100:
    case 200:
    case 201:
    case 202:
    case 203:
    case 204:
    case 400:
    case 401:
      return static_cast<Status>(v);
  }
  return std::nullopt;
}

template <class Out>
std::vector<std::uint8_t> serialize(const Out& m) {
  std::vector<std::uint8_t> bytes(m.ByteSizeLong());
  m.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

}  // namespace

const char* status_name(Status s) {
  switch (s) {
    case Status::Ok:
      return "OK";
    case Status::ReservationRefused:
      return "RESERVATION_REFUSED";
    case Status::ResourceLimitExceeded:
      return "RESOURCE_LIMIT_EXCEEDED";
    case Status::PermissionDenied:
      return "PERMISSION_DENIED";
    case Status::ConnectionFailed:
      return "CONNECTION_FAILED";
    case Status::NoReservation:
      return "NO_RESERVATION";
    case Status::MalformedMessage:
      return "MALFORMED_MESSAGE";
    case Status::UnexpectedMessage:
      return "UNEXPECTED_MESSAGE";
  }
  return "UNKNOWN";
}

std::vector<std::uint8_t> encode(const HopMessage& m) {
  pb::relay::HopMessage out;
  out.set_type(static_cast<pb::relay::HopMessage::Type>(m.type));
  if (m.peer) put_peer(out.mutable_peer(), *m.peer);
  if (m.reservation) {
    auto* r = out.mutable_reservation();
    r->set_expire(m.reservation->expire);
    for (const auto& a : m.reservation->addresses) {
      const auto b = a.to_bytes();
      r->add_addrs(b.data(), b.size());
    }
    if (!m.reservation->voucher.empty()) r->set_voucher(m.reservation->voucher.data(), m.reservation->voucher.size());
  }
  if (m.limit) put_limit(out.mutable_limit(), *m.limit);
  if (m.status) out.set_status(static_cast<pb::relay::Status>(*m.status));
  return serialize(out);
}

std::vector<std::uint8_t> encode(const StopMessage& m) {
  pb::relay::StopMessage out;
  out.set_type(static_cast<pb::relay::StopMessage::Type>(m.type));
  if (m.peer) put_peer(out.mutable_peer(), *m.peer);
  if (m.limit) put_limit(out.mutable_limit(), *m.limit);
  if (m.status) out.set_status(static_cast<pb::relay::Status>(*m.status));
  return serialize(out);
}

Result<HopMessage> decode_hop(std::span<const std::uint8_t> bytes, const Limits& limits) {
  pb::relay::HopMessage in;
  if (auto p = parse(in, bytes, limits); !p) return std::unexpected(p.error());
  HopMessage m;
  m.type = static_cast<HopType>(in.type());
  if (in.has_peer()) {
    auto p = take_peer(in.peer(), limits);
    if (!p) return std::unexpected(p.error());
    m.peer = std::move(*p);
  }
  if (in.has_reservation()) {
    const auto& r = in.reservation();
    if (r.voucher().size() > limits.max_voucher_size)
      return fail(ErrorKind::InvalidData, "relay reservation voucher is too large");
    auto addrs = take_addresses(r.addrs(), limits);
    if (!addrs) return std::unexpected(addrs.error());
    m.reservation = Reservation{r.expire(), std::move(*addrs), {r.voucher().begin(), r.voucher().end()}};
  }
  if (in.has_limit())
    m.limit = Limit{in.limit().has_duration() ? std::optional(in.limit().duration()) : std::nullopt,
                    in.limit().has_data() ? std::optional(in.limit().data()) : std::nullopt};
  m.status = take_status(in.has_status(), in.status());
  return m;
}

Result<StopMessage> decode_stop(std::span<const std::uint8_t> bytes, const Limits& limits) {
  pb::relay::StopMessage in;
  if (auto p = parse(in, bytes, limits); !p) return std::unexpected(p.error());
  StopMessage m;
  m.type = static_cast<StopType>(in.type());
  if (in.has_peer()) {
    auto p = take_peer(in.peer(), limits);
    if (!p) return std::unexpected(p.error());
    m.peer = std::move(*p);
  }
  if (in.has_limit())
    m.limit = Limit{in.limit().has_duration() ? std::optional(in.limit().duration()) : std::nullopt,
                    in.limit().has_data() ? std::optional(in.limit().data()) : std::nullopt};
  m.status = take_status(in.has_status(), in.status());
  return m;
}

}  // namespace p2p::relay
