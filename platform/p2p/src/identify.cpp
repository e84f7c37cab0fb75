#include "p2p/identify.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

#include "identify.pb.h"
#include "p2p/deadline.hpp"
#include "p2p/framing.hpp"

namespace p2p::identify {

std::vector<std::uint8_t> encode(const Info& info) {
  pb::Identify m;
  m.set_protocolversion(info.protocol_version);
  m.set_agentversion(info.agent_version);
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
  std::vector<std::uint8_t> out(m.ByteSizeLong());
  m.SerializeToArray(out.data(), static_cast<int>(out.size()));
  return out;
}

Result<Info> decode(std::span<const std::uint8_t> bytes, const Limits& limits) {
  if (bytes.size() > limits.max_message_size)
    return fail(ErrorKind::InvalidData, "identify message of " + std::to_string(bytes.size()) + " bytes is too large");
  pb::Identify m;
  if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "identify message is no valid protobuf");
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
  std::int64_t days = ts / 86400, secs = ts % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return fmt::format(
      "p2p-transport/0.1.0 (os: {}; arch: {}; commit: {}; ts: {}; date: {:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00)", os,
      arch, commit, ts, y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
}

struct Identify::State : std::enable_shared_from_this<Identify::State> {
  State(Swarm& s, Config c)
      : swarm(s), ex(s.executor()), config(std::move(c)), events(s.executor(), config.max_queued_events) {}
  // Used only while `closed` is false: the owner destroys Identify before the swarm.
  Swarm& swarm;
  asio::any_io_executor ex;
  Config config;
  EventQueue<Event> events;
  std::vector<Multiaddr> extra;
  bool closed = false;

  Info local_info(const PeerId& peer) const {
    Info info;
    info.protocol_version = config.protocol_version;
    info.agent_version = config.agent_version;
    info.public_key = swarm.local_peer_id().public_key();
    info.listen_addresses = swarm.listen_addresses();
    for (const auto& a : extra)
      if (std::find(info.listen_addresses.begin(), info.listen_addresses.end(), a) == info.listen_addresses.end())
        info.listen_addresses.push_back(a);
    info.observed_address = swarm.remote_address(peer);
    info.protocols = swarm.protocols();
    return info;
  }

  // Accepts an answer only from the key the peer authenticated with.
  Result<Info> check(const PeerId& peer, Result<Info> info) {
    if (!info) return info;
    if (info->public_key && PeerId::from_public_key(*info->public_key) != peer)
      return fail(ErrorKind::PeerIdMismatch, "identify public key does not belong to " + peer.to_base58());
    return info;
  }

  void report(const PeerId& peer, const Result<Info>& info, bool pushed) {
    if (closed) return;
    if (info)
      events.push(event::Received{peer, *info, pushed});
    else
      events.push(event::Error{peer, info.error()});
  }

  Task<Result<Info>> request(PeerId peer) {
    auto self = shared_from_this();
    if (closed) co_return fail(ErrorKind::Closed, "identify is closed");
    auto stream = co_await swarm.open_stream(peer, kProtocol);
    if (!stream) {
      report(peer, std::unexpected(stream.error()), false);
      co_return std::unexpected(stream.error());
    }
    StreamPtr s = *stream;
    if (closed) {
      s->reset();
      co_return fail(ErrorKind::Closed, "identify is closed");
    }
    std::weak_ptr<yamux::Stream> weak = s;
    Deadline deadline(ex, config.timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    co_await s->close_write();
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    s->reset();
    Result<Info> info = body ? check(peer, decode(*body, config.limits)) : std::unexpected(body.error());
    if (!info && deadline.expired()) info = fail(ErrorKind::Timeout, "identify answer did not come in time");
    report(peer, info, false);
    co_return info;
  }
};

Identify::Identify(Swarm& swarm, Config config) : state_(std::make_shared<State>(swarm, std::move(config))) {
  std::weak_ptr<State> weak = state_;
  swarm.handle(std::string(kProtocol), [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st) {
      s->reset();
      co_return;
    }
    std::weak_ptr<yamux::Stream> ws = s;
    Deadline deadline(st->ex, st->config.timeout, [ws] {
      if (auto p = ws.lock()) p->reset();
    });
    if (st->closed) {
      s->reset();
      co_return;
    }
    const auto body = encode(st->local_info(peer));
    if (auto w = co_await framing::write_message(*s, body); !w) {
      s->reset();
      co_return;
    }
    // The end of the stream follows a moment later: js-libp2p fails a stream whose end arrives
    // while it is still finishing multistream-select on it.
    asio::steady_timer pause(st->ex, std::chrono::milliseconds(50));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (st->closed) co_return s->reset();
    co_await s->close_write();
    if (!st->closed) st->events.push(event::Sent{peer});
  });
  swarm.handle(std::string(kPushProtocol), [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st) {
      s->reset();
      co_return;
    }
    std::weak_ptr<yamux::Stream> ws = s;
    Deadline deadline(st->ex, st->config.timeout, [ws] {
      if (auto p = ws.lock()) p->reset();
    });
    auto body = co_await framing::read_message(*s, st->config.limits.max_message_size);
    s->reset();
    if (!body) co_return;  // a peer that pushes nothing has nothing to report
    st->report(peer, st->check(peer, decode(*body, st->config.limits)), true);
  });
}

Identify::~Identify() { state_->closed = true; }

void Identify::add_address(const Multiaddr& address) {
  if (std::find(state_->extra.begin(), state_->extra.end(), address) == state_->extra.end())
    state_->extra.push_back(address);
}

void Identify::remove_address(const Multiaddr& address) { std::erase(state_->extra, address); }

Task<Result<Info>> Identify::request(const PeerId& peer) { return state_->request(peer); }

Task<Result<void>> Identify::push(const PeerId& peer) {
  auto st = state_;
  auto stream = co_await st->swarm.open_stream(peer, kPushProtocol);
  if (!stream) co_return std::unexpected(stream.error());
  StreamPtr s = *stream;
  if (st->closed) {
    s->reset();
    co_return fail(ErrorKind::Closed, "identify is closed");
  }
  std::weak_ptr<yamux::Stream> weak = s;
  Deadline deadline(st->ex, st->config.timeout, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  const auto body = encode(st->local_info(peer));
  auto w = co_await framing::write_message(*s, body);
  if (w) w = co_await s->close_write();
  if (!w) s->reset();
  co_return w;
}

void Identify::on_swarm_event(const SwarmEvent& e) {
  if (const auto* c = std::get_if<swarm_event::ConnectionEstablished>(&e)) {
    if (c->num_established != 1) return;  // once per peer
    asio::co_spawn(state_->ex, state_->request(c->peer), asio::detached);
  }
}

std::optional<Event> Identify::poll_event() { return state_->events.poll(); }
Task<Event> Identify::next_event() {
  auto st = state_;  // the queue outlives a wait that the owner's destruction interrupts
  co_return co_await st->events.next();
}
Info Identify::local_info(const PeerId& peer) const { return state_->local_info(peer); }

}  // namespace p2p::identify
