/*
 * Translates Kademlia messages between the node's own types and their protobuf form. Encoding
 * copies the fields as they are, while decoding treats the input as coming from a peer and holds
 * it to the given limits before copying it. A breach of a limit, an unknown type or a malformed
 * peer id rejects the whole message; an address that cannot be parsed merely drops out of its
 * list.
 */
#include "p2p/kad/message.hpp"

#include "kad.pb.h"
#include "protobuf_log.hpp"

namespace p2p::kad {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void put_peer(pb::kad::Message::Peer* out, const PeerInfo& p) {
  out->set_id(p.id.bytes().data(), p.id.bytes().size());
  for (const auto& a : p.addresses) {
    const auto b = a.to_bytes();
    out->add_addrs(b.data(), b.size());
  }
  // A plain cast, so the values of ConnectionType must stay equal to those of the protobuf enum.
  out->set_connection(static_cast<pb::kad::Message::ConnectionType>(p.connection));
}

Result<std::vector<PeerInfo>> take_peers(const google::protobuf::RepeatedPtrField<pb::kad::Message::Peer>& in,
                                         const Limits& limits, const char* what) {
  // Checked before the reserve, so that a peer's count does not decide how much memory is set
  // aside.
  if (static_cast<std::size_t>(in.size()) > limits.max_peers)
    return fail(ErrorKind::InvalidData, std::string("kademlia message lists ") + std::to_string(in.size()) + " " +
                                            what + ", more than " + std::to_string(limits.max_peers));
  std::vector<PeerInfo> out;
  out.reserve(static_cast<std::size_t>(in.size()));
  for (const auto& p : in) {
    auto id = PeerId::from_bytes(as_bytes(p.id()));
    // One bad id fails the whole list, and the context tells whether closer peers or provider
    // peers were at fault.
    if (!id) return std::unexpected(id.error().context(std::string("kademlia ") + what));
    if (static_cast<std::size_t>(p.addrs_size()) > limits.max_addresses)
      return fail(ErrorKind::InvalidData, "kademlia peer entry lists " + std::to_string(p.addrs_size()) +
                                              " addresses, more than " + std::to_string(limits.max_addresses));
    PeerInfo info{*id, {}, ConnectionType::NotConnected};
    // Unparsable addresses are skipped, so a peer may end up with an empty list. The callers deal
    // with that case.
    for (const auto& a : p.addrs())
      if (auto addr = Multiaddr::from_bytes(as_bytes(a))) info.addresses.push_back(std::move(*addr));
    const int c = p.connection();
    // The field is a hint and not worth an error: a value outside 0 to 3, such as 7, is read as
    // NotConnected.
    info.connection = c >= 0 && c <= 3 ? static_cast<ConnectionType>(c) : ConnectionType::NotConnected;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

const char* message_type_name(MessageType t) {
  switch (t) {
    case MessageType::PutValue:
      return "PUT_VALUE";
    case MessageType::GetValue:
      return "GET_VALUE";
    case MessageType::AddProvider:
      return "ADD_PROVIDER";
    case MessageType::GetProviders:
      return "GET_PROVIDERS";
    case MessageType::FindNode:
      return "FIND_NODE";
    case MessageType::Ping:
      return "PING";
  }
  return "UNKNOWN";
}

Bytes encode(const Message& m) {
  pb::kad::Message out;
  out.set_type(static_cast<pb::kad::Message::MessageType>(m.type));
  out.set_key(m.key.data(), m.key.size());
  // The record is written only when present, as decode tells a missing record from an empty one by
  // has_record.
  if (m.record) {
    auto* r = out.mutable_record();
    r->set_key(m.record->key.data(), m.record->key.size());
    r->set_value(m.record->value.data(), m.record->value.size());
    r->set_timereceived(m.record->time_received);
  }
  for (const auto& p : m.closer_peers) put_peer(out.add_closerpeers(), p);
  for (const auto& p : m.provider_peers) put_peer(out.add_providerpeers(), p);
  // The buffer gets the exact serialised size up front, so it needs no trimming afterwards. No
  // limits are applied on this side.
  Bytes bytes(out.ByteSizeLong());
  out.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

Result<Message> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // Tested before parsing, so an oversized message costs no parsing work.
  if (bytes.size() > limits.max_message_size)
    return fail(ErrorKind::InvalidData, "kademlia message of " + std::to_string(bytes.size()) + " bytes is too large");
  pb::kad::Message in;
  ::p2p::detail::route_protobuf_log();
  if (!in.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "kademlia message is no valid protobuf");
  const int t = in.type();
  // The range must match MessageType, since the cast below would otherwise produce a value that no
  // case in the handlers covers.
  if (t < 0 || t > 5) return fail(ErrorKind::InvalidData, "kademlia message type " + std::to_string(t) + " is unknown");
  if (in.key().size() > limits.max_key_size) return fail(ErrorKind::InvalidData, "kademlia key is too long");
  Message m;
  m.type = static_cast<MessageType>(t);
  m.key.assign(in.key().begin(), in.key().end());
  if (in.has_record()) {
    const auto& r = in.record();
    // The record has a key of its own, held to the same limit as the message key. Whether the two
    // agree is left to the handlers.
    if (r.key().size() > limits.max_key_size) return fail(ErrorKind::InvalidData, "kademlia record key is too long");
    if (r.value().size() > limits.max_value_size)
      return fail(ErrorKind::InvalidData, "kademlia record value of " + std::to_string(r.value().size()) +
                                              " bytes exceeds " + std::to_string(limits.max_value_size));
    // The time is kept as text and not parsed; only its length is bounded.
    if (r.timereceived().size() > 64) return fail(ErrorKind::InvalidData, "kademlia record time is too long");
    m.record =
        Record{Bytes(r.key().begin(), r.key().end()), Bytes(r.value().begin(), r.value().end()), r.timereceived()};
  }
  // Both lists are limited separately, so a message may carry up to max_peers of each.
  auto closer = take_peers(in.closerpeers(), limits, "closer peers");
  if (!closer) return std::unexpected(closer.error());
  auto providers = take_peers(in.providerpeers(), limits, "provider peers");
  if (!providers) return std::unexpected(providers.error());
  m.closer_peers = std::move(*closer);
  m.provider_peers = std::move(*providers);
  return m;
}

}  // namespace p2p::kad
