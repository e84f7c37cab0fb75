#include "p2p/relay/server.hpp"

#include <map>

#include "bridge.hpp"
#include "p2p/bytes_less.hpp"
#include "p2p/framing.hpp"

namespace p2p::relay {
namespace {

using Clock = std::chrono::steady_clock;

struct Bucket {
  double tokens;
  Clock::time_point last;
};

// A token bucket per key; false when the key has no token left.
template <class K, class Less>
bool take_token(std::map<K, Bucket, Less>& buckets, const K& key, const RateLimit& limit, Clock::time_point now) {
  auto [it, fresh] = buckets.try_emplace(key, Bucket{static_cast<double>(limit.budget), now});
  auto& b = it->second;
  if (!fresh && limit.refill_interval.count() > 0) {
    const double refill = std::chrono::duration<double>(now - b.last) / limit.refill_interval;
    b.tokens = std::min(static_cast<double>(limit.budget), b.tokens + refill);
    b.last = now;
  }
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

std::optional<std::vector<std::uint8_t>> ip_of(const std::optional<Multiaddr>& a) {
  if (!a) return std::nullopt;
  for (const auto& c : a->components()) {
    if (const auto* v4 = std::get_if<multiaddr_component::Ip4>(&c))
      return std::vector<std::uint8_t>(v4->octets.begin(), v4->octets.end());
    if (const auto* v6 = std::get_if<multiaddr_component::Ip6>(&c))
      return std::vector<std::uint8_t>(v6->octets.begin(), v6->octets.end());
  }
  return std::nullopt;
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

struct Server::State : std::enable_shared_from_this<Server::State> {
  State(Swarm& s, ServerConfig c)
      : swarm(s),
        ex(s.executor()),
        local(s.local_peer_id()),
        config(std::move(c)),
        events(ex, config.max_queued_events) {}
  // Used only while `closed` is false: the owner destroys the server before the swarm.
  Swarm& swarm;
  asio::any_io_executor ex;
  PeerId local;
  ServerConfig config;
  MemberEvents<ServerEvent> events;
  std::vector<Multiaddr> external;
  std::map<PeerId, Clock::time_point> reservations;  // peer -> expiry
  std::map<PeerId, Bucket> peer_rate;
  std::map<std::vector<std::uint8_t>, Bucket, BytesLess> ip_rate;
  std::map<PeerId, std::size_t> circuits_by_peer;
  std::size_t circuits = 0;
  bool closed = false;

  std::vector<Multiaddr> own_addresses() const {
    std::vector<Multiaddr> out;
    auto add = [&](const Multiaddr& a) {
      Multiaddr full = a.peer_id() ? a : a.with(multiaddr_component::P2p{local});
      if (std::find(out.begin(), out.end(), full) == out.end()) out.push_back(full);
    };
    for (const auto& a : swarm.listen_addresses()) add(a);
    for (const auto& a : external) add(a);
    return out;
  }

  bool has_reservation(const PeerId& p, Clock::time_point now) {
    auto it = reservations.find(p);
    if (it == reservations.end()) return false;
    if (it->second <= now) {
      reservations.erase(it);
      return false;
    }
    return true;
  }

  Task<void> reply_status(StreamPtr s, Status st) {
    HopMessage m{HopType::Status, {}, {}, {}, st};
    co_await reply(std::move(s), std::move(m));
  }

  Task<void> reply(StreamPtr s, HopMessage m) {
    if (auto w = co_await framing::write_message(*s, encode(m)); w) co_await s->close_write();
  }

  Status admit_reservation(const PeerId& peer, Clock::time_point now) {
    const bool renewal = has_reservation(peer, now);
    if (!renewal && reservations.size() >= config.max_reservations) return Status::ResourceLimitExceeded;
    if (!renewal && config.max_reservations_per_peer == 0) return Status::ResourceLimitExceeded;
    if (!take_token(peer_rate, peer, config.reservation_rate_per_peer, now)) return Status::ResourceLimitExceeded;
    if (auto ip = ip_of(swarm.remote_address(peer)))
      if (!take_token(ip_rate, *ip, config.reservation_rate_per_ip, now)) return Status::ResourceLimitExceeded;
    return Status::Ok;
  }

  Task<void> serve(StreamPtr s, PeerId peer) {
    auto self = shared_from_this();
    std::weak_ptr<yamux::Stream> weak = s;
    auto deadline = std::make_unique<Deadline>(ex, config.timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    if (closed) co_return s->reset();
    if (!body) {
      events.push(server_event::ProtocolError{peer, body.error()});
      co_return s->reset();
    }
    auto m = decode_hop(*body, config.limits);
    if (!m) {
      events.push(server_event::ProtocolError{peer, m.error()});
      co_await reply_status(s, Status::MalformedMessage);
      co_return s->reset();
    }
    const auto now = Clock::now();
    if (m->type == HopType::Reserve) {
      const bool renewal = has_reservation(peer, now);
      const Status st = admit_reservation(peer, now);
      if (st != Status::Ok) {
        events.push(server_event::ReservationDenied{peer, st});
        co_await reply_status(s, st);
        co_return s->reset();
      }
      reservations[peer] = now + config.reservation_duration;
      // The reserved peer is reached over this connection: it stays while the reservation lasts.
      s->keep_connection_alive_until(reservations[peer]);
      HopMessage ok{HopType::Status, {}, {}, {}, Status::Ok};
      ok.reservation = Reservation{
          unix_now() + static_cast<std::uint64_t>(config.reservation_duration.count()), own_addresses(), {}};
      ok.limit = Limit{static_cast<std::uint32_t>(config.max_circuit_duration.count()), config.max_circuit_bytes};
      co_await reply(s, ok);
      s->reset();
      if (!closed) events.push(server_event::ReservationAccepted{peer, renewal});
      co_return;
    }
    if (m->type != HopType::Connect) {
      events.push(server_event::ProtocolError{peer, Error(ErrorKind::InvalidData, "unexpected hop message")});
      co_await reply_status(s, Status::UnexpectedMessage);
      co_return s->reset();
    }
    if (!m->peer) {
      events.push(server_event::CircuitDenied{peer, std::nullopt, Status::MalformedMessage});
      co_await reply_status(s, Status::MalformedMessage);
      co_return s->reset();
    }
    const PeerId dst = m->peer->id;
    auto deny = [&](Status st) -> Task<void> {
      events.push(server_event::CircuitDenied{peer, dst, st});
      co_await reply_status(s, st);
      s->reset();
    };
    if (!has_reservation(dst, now) || !swarm.is_connected(dst)) co_return co_await deny(Status::NoReservation);
    if (circuits >= config.max_circuits || circuits_by_peer[peer] >= config.max_circuits_per_peer) {
      if (circuits_by_peer[peer] == 0) circuits_by_peer.erase(peer);
      co_return co_await deny(Status::ResourceLimitExceeded);
    }
    // Counted from here, while the stop stream is being set up.
    ++circuits;
    ++circuits_by_peer[peer];
    auto release = [this, peer] {
      --circuits;
      if (--circuits_by_peer[peer] == 0) circuits_by_peer.erase(peer);
    };
    const Limit limit{static_cast<std::uint32_t>(config.max_circuit_duration.count()), config.max_circuit_bytes};
    auto stop = co_await swarm.open_stream(dst, kStopProtocol);
    if (closed) co_return s->reset();
    if (!stop) {
      release();
      co_return co_await deny(Status::ConnectionFailed);
    }
    StreamPtr d = *stop;
    std::weak_ptr<yamux::Stream> wd = d;
    Deadline stop_deadline(ex, config.timeout, [wd] {
      if (auto p = wd.lock()) p->reset();
    });
    StopMessage connect{StopType::Connect, Peer{peer, {}}, limit, std::nullopt};
    bool stop_ok = false;
    if (auto w = co_await framing::write_message(*d, encode(connect)); w) {
      auto answer = co_await framing::read_message(*d, config.limits.max_message_size);
      if (answer) {
        auto stop_status = decode_stop(*answer, config.limits);
        stop_ok = stop_status && stop_status->type == StopType::Status && stop_status->status == Status::Ok;
      }
    }
    if (closed) co_return s->reset();
    if (!stop_ok) {
      d->reset();
      release();
      co_return co_await deny(Status::ConnectionFailed);
    }
    HopMessage ok{HopType::Status, {}, {}, limit, Status::Ok};
    if (auto r = co_await framing::write_message(*s, encode(ok)); !r || closed) {
      d->reset();
      s->reset();
      if (!closed) release();
      co_return;
    }
    deadline.reset();
    events.push(server_event::CircuitAccepted{peer, dst});
    const auto bytes = co_await run_bridge(ex, s, d, config.max_circuit_bytes, config.max_circuit_duration);
    if (closed) co_return;
    release();
    events.push(server_event::CircuitClosed{peer, dst, bytes});
  }
};

Server::Server(Swarm& swarm, ServerConfig config) : state_(std::make_shared<State>(swarm, std::move(config))) {
  std::weak_ptr<State> weak = state_;
  swarm.handle(std::string(kHopProtocol), [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st || st->closed) {
      s->reset();
      co_return;
    }
    co_await st->serve(std::move(s), std::move(peer));
  });
}

Server::~Server() {
  state_->closed = true;
  state_->events.close();
}

void Server::add_external_address(const Multiaddr& address) {
  if (std::find(state_->external.begin(), state_->external.end(), address) == state_->external.end())
    state_->external.push_back(address);
}
std::size_t Server::reservation_count() const { return state_->reservations.size(); }
std::size_t Server::circuit_count() const { return state_->circuits; }

void Server::on_swarm_event(const SwarmEvent& e) {
  if (const auto* c = std::get_if<swarm_event::ConnectionClosed>(&e))
    if (c->num_established == 0) state_->reservations.erase(c->peer);
}

std::optional<ServerEvent> Server::poll_event() { return state_->events.poll(); }
Task<std::optional<ServerEvent>> Server::next_event() {
  auto st = state_;  // the queue outlives a wait that the owner's destruction interrupts
  co_return co_await st->events.next();
}

}  // namespace p2p::relay
