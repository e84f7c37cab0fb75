/*
 * Converts Info to and from its protobuf form and builds the agent version text. encode writes
 * what it is given, while decode treats the bytes as a peer's input and holds them to Limits
 * before it fills an Info. There a broken public key, an excess count or an overlong text fails
 * the whole message, but an address that cannot be parsed is only left out.
 */
#include <fmt/format.h>

#include "identify.pb.h"
#include "p2p/identify.hpp"
#include "protobuf_log.hpp"

namespace p2p::identify {

std::vector<std::uint8_t> encode(const Info& info) {
  pb::Identify m;
  m.set_protocolversion(info.protocol_version);
  m.set_agentversion(info.agent_version);
  // Key and observed address are optional; when absent their fields stay unset, which decode tells
  // apart with has_publickey and has_observedaddr.
  if (info.public_key) {
    const auto k = info.public_key->to_protobuf_encoding();
    m.set_publickey(k.data(), k.size());
  }
  for (const auto& a : info.listen_addresses) {
    const auto b = a.to_bytes();
    m.add_listenaddrs(b.data(), b.size());
  }
  if (info.observed_address) {
    const auto b = info.observed_address->to_bytes();
    m.set_observedaddr(b.data(), b.size());
  }
  for (const auto& p : info.protocols) m.add_protocols(p);
  // The buffer gets its exact size first, because SerializeToArray writes into memory it cannot
  // grow.
  std::vector<std::uint8_t> out(m.ByteSizeLong());
  m.SerializeToArray(out.data(), static_cast<int>(out.size()));
  return out;
}

Result<Info> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  // Checked before parsing, so that an oversized message costs no parsing work.
  if (bytes.size() > limits.max_message_size)
    return fail(ErrorKind::InvalidData, "identify message of " + std::to_string(bytes.size()) + " bytes is too large");
  pb::Identify m;
  ::p2p::detail::route_protobuf_log();
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "identify message is no valid protobuf");
  // Counts are checked before the entries are converted, so an excess list is refused as a whole,
  // not cut short. Addresses that would be skipped below count too.
  if (static_cast<std::size_t>(m.listenaddrs_size()) > limits.max_addresses)
    return fail(ErrorKind::InvalidData, "identify message lists " + std::to_string(m.listenaddrs_size()) +
                                            " addresses, more than " + std::to_string(limits.max_addresses));
  if (static_cast<std::size_t>(m.protocols_size()) > limits.max_protocols)
    return fail(ErrorKind::InvalidData, "identify message lists " + std::to_string(m.protocols_size()) +
                                            " protocols, more than " + std::to_string(limits.max_protocols));
  if (m.protocolversion().size() > limits.max_text || m.agentversion().size() > limits.max_text)
    return fail(ErrorKind::InvalidData, "identify message has an overlong version text");
  Info info;
  info.protocol_version = m.protocolversion();
  info.agent_version = m.agentversion();
  if (m.has_publickey()) {
    const auto& k = m.publickey();
    auto key = identity::PublicKey::from_protobuf_encoding(
        std::span(reinterpret_cast<const std::uint8_t*>(k.data()), k.size()));
    if (!key) return std::unexpected(key.error().context("identify public key"));
    info.public_key = *key;
  }
  for (const auto& a : m.listenaddrs()) {
    auto addr = Multiaddr::from_bytes(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
    // One address of a kind we cannot parse does not cost us the others.
    if (addr) info.listen_addresses.push_back(std::move(*addr));
  }
  if (m.has_observedaddr()) {
    const auto& a = m.observedaddr();
    auto addr = Multiaddr::from_bytes(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()));
    if (addr) info.observed_address = std::move(*addr);
  }
  for (const auto& p : m.protocols()) {
    if (p.size() > limits.max_text) return fail(ErrorKind::InvalidData, "identify message has an overlong protocol");
    info.protocols.push_back(p);
  }
  return info;
}

Result<std::string> agent_version(std::string_view os, std::string_view arch, std::string_view commit,
                                  std::int64_t ts) {
  // 0000-01-01T00:00:00 to 9999-12-31T23:59:59.
  if (ts < -62167219200LL || ts > 253402300799LL) return fail(ErrorKind::Other, "Invalid build timestamp");
  // Division rounds towards zero, so a time before 1970 leaves negative seconds, which the next
  // step turns into a time on the day before. For ts = -1, days 0 and secs -1 become days -1 and
  // secs 86399: 1969-12-31T23:59:59.
  std::int64_t days = ts / 86400, secs = ts % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // An era is 400 years, or 146097 days, counted from 0000-03-01. Negative z must round down:
  // 0000-01-01 has z = -60, which gives era -1 and not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Year within the era, 0 to 399; the terms take out the leap days before dividing by 365.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of a year that starts on 1 March, so a leap day comes last and shifts no month.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March = 0. For 1970-01-01: z = 719468, era = 4, doe = 135080, yoe = 369,
  // doy = 306, mp = 10, hence d = 1 and m = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, so they need one more:
  // 369 + 1600 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return fmt::format(
      "p2p-transport/0.1.0 (os: {}; arch: {}; commit: {}; ts: {}; date: {:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00)", os,
      arch, commit, ts, y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

}  // namespace p2p::identify
