#include "p2p/relay/client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <map>

#include "p2p/framing.hpp"
#include "runtime/deadline.hpp"

namespace p2p::relay {

Result<CircuitAddress> parse_circuit_address(const Multiaddr& address) {
  const auto& cs = address.components();
  std::size_t i = 0;
  while (i < cs.size() && !std::holds_alternative<multiaddr_component::P2pCircuit>(cs[i])) ++i;
  const bool has_circuit = i < cs.size();
  const std::size_t relay_end = i;
  if (relay_end == 0 || !std::holds_alternative<multiaddr_component::P2p>(cs[relay_end - 1]))
    return fail(ErrorKind::Denied, "circuit address " + address.to_string() + " names no relay peer");
  CircuitAddress out{Multiaddr(std::vector<Component>(cs.begin(), cs.begin() + static_cast<std::ptrdiff_t>(relay_end))),
                     std::get<multiaddr_component::P2p>(cs[relay_end - 1]).peer, std::nullopt};
  if (has_circuit && i + 1 < cs.size()) {
    if (i + 2 != cs.size() || !std::holds_alternative<multiaddr_component::P2p>(cs[i + 1]))
      return fail(ErrorKind::Denied, "circuit address " + address.to_string() + " has more after the peer");
    out.destination = std::get<multiaddr_component::P2p>(cs[i + 1]).peer;
  }
  return out;
}

namespace {

std::uint64_t unix_seconds_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

struct Client::State : std::enable_shared_from_this<Client::State> {
  State(Swarm& s, ClientConfig c)
      : swarm(s),
        ex(s.executor()),
        local(s.local_peer_id()),
        config(std::move(c)),
        events(ex, config.max_queued_events) {}
  struct Held {
    Multiaddr relay_address;
    std::vector<Multiaddr> circuit_addresses;
    std::shared_ptr<asio::steady_timer> renew;
  };
  // Used only while `closed` is false: the owner destroys the client before the swarm.
  Swarm& swarm;
  asio::any_io_executor ex;
  PeerId local;
  ClientConfig config;
  MemberEvents<ClientEvent> events;
  std::map<PeerId, Held> reservations;
  bool closed = false;

  std::shared_ptr<yamux::Stream> guard(const StreamPtr& s, std::unique_ptr<Deadline>& d) {
    std::weak_ptr<yamux::Stream> weak = s;
    d = std::make_unique<Deadline>(ex, config.timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    return s;
  }

  Task<Result<void>> connect_relay(const CircuitAddress& c) {
    if (swarm.is_connected(c.relay)) co_return Result<void>{};
    auto d = co_await swarm.dial(c.relay_address);
    if (!d) co_return std::unexpected(d.error().context("connecting to relay " + c.relay.to_base58()));
    co_return Result<void>{};
  }

  Task<Result<std::vector<Multiaddr>>> reserve(CircuitAddress c, bool renewal) {
    auto self = shared_from_this();
    auto fail_with = [&](Error e) -> Result<std::vector<Multiaddr>> {
      if (!closed) events.push(client_event::ReservationFailed{c.relay, e});
      return std::unexpected(std::move(e));
    };
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    if (!renewal && !reservations.contains(c.relay) && reservations.size() >= config.max_relays)
      co_return fail_with(Error(ErrorKind::Denied, "listening through too many relays"));
    if (auto r = co_await connect_relay(c); !r) co_return fail_with(r.error());
    auto stream = co_await swarm.open_stream(c.relay, kHopProtocol);
    if (!stream) co_return fail_with(stream.error());
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    std::unique_ptr<Deadline> deadline;
    StreamPtr s = guard(*stream, deadline);
    HopMessage req{HopType::Reserve, {}, {}, {}, {}};
    auto w = co_await framing::write_message(*s, encode(req));
    if (!w) co_return fail_with(w.error());
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    s->reset();
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    if (!body) co_return fail_with(body.error());
    auto m = decode_hop(*body, config.limits);
    if (!m) co_return fail_with(m.error());
    if (m->type != HopType::Status || m->status != Status::Ok || !m->reservation)
      co_return fail_with(Error(ErrorKind::Denied, std::string("relay refused the reservation: ") +
                                                       (m->status ? status_name(*m->status) : "no status")));
    std::vector<Multiaddr> addrs;
    auto add = [&](Multiaddr a) {
      if (!a.peer_id()) a = a.with(multiaddr_component::P2p{c.relay});
      if (a.peer_id() != c.relay) return;  // an address of another peer is not this relay's
      a = a.with(multiaddr_component::P2pCircuit{}).with(multiaddr_component::P2p{local});
      if (std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(std::move(a));
    };
    for (const auto& a : m->reservation->addresses) add(a);
    if (addrs.empty()) add(c.relay_address);
    // The connection to a relay that holds our reservation stays open while idle.
    if (!reservations.contains(c.relay)) swarm.keep_alive(c.relay, true);
    auto& held = reservations[c.relay];
    held.relay_address = c.relay_address;
    held.circuit_addresses = addrs;
    if (!held.renew) held.renew = std::make_shared<asio::steady_timer>(ex);
    const std::uint64_t now = unix_seconds_now();
    const auto left = std::chrono::seconds(m->reservation->expire > now ? m->reservation->expire - now : 0);
    const auto wait = std::max(std::chrono::seconds(1), std::min(left / 2, left - config.renew_before));
    held.renew->expires_after(wait);
    asio::co_spawn(ex, renew_later(c, held.renew), asio::detached);
    events.push(client_event::ReservationAccepted{c.relay, renewal, addrs});
    co_return addrs;
  }

  Task<void> renew_later(CircuitAddress c, std::shared_ptr<asio::steady_timer> timer) {
    std::weak_ptr<State> weak = shared_from_this();
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (ec || !self || self->closed || !self->reservations.contains(c.relay)) co_return;
    co_await self->reserve(c, true);
  }

  Task<void> serve_stop(StreamPtr s, PeerId relay) {
    auto self = shared_from_this();
    std::unique_ptr<Deadline> deadline;
    guard(s, deadline);
    auto deny = [&](Status st, Error e) -> Task<void> {
      if (!closed) events.push(client_event::InboundCircuitDenied{relay, std::move(e)});
      StopMessage m{StopType::Status, {}, {}, st};
      co_await framing::write_message(*s, encode(m));
      s->reset();
    };
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    if (closed) co_return s->reset();
    if (!body) {
      events.push(client_event::InboundCircuitDenied{relay, body.error()});
      co_return s->reset();
    }
    auto m = decode_stop(*body, config.limits);
    if (!m) co_return co_await deny(Status::MalformedMessage, m.error());
    if (m->type != StopType::Connect || !m->peer)
      co_return co_await deny(Status::UnexpectedMessage, Error(ErrorKind::InvalidData, "unexpected stop message"));
    auto held = reservations.find(relay);
    if (held == reservations.end())
      co_return co_await deny(Status::PermissionDenied,
                              Error(ErrorKind::Denied, "no reservation at relay " + relay.to_base58()));
    const PeerId source = m->peer->id;
    const Multiaddr remote =
        held->second.relay_address.with(multiaddr_component::P2pCircuit{}).with(multiaddr_component::P2p{source});
    StopMessage ok{StopType::Status, {}, {}, Status::Ok};
    if (auto w = co_await framing::write_message(*s, encode(ok)); !w || closed) co_return s->reset();
    deadline.reset();
    auto conn = co_await swarm.add_connection_over(s, Endpoint::Listener, source, remote);
    if (closed) co_return;
    if (conn)
      events.push(client_event::InboundCircuitEstablished{source, relay});
    else
      events.push(client_event::InboundCircuitDenied{relay, conn.error()});
  }

  // Asks the relay of `c` for a circuit to its destination: the stream, once the relay said yes.
  Task<Result<StreamPtr>> open_circuit(CircuitAddress c) {
    auto self = shared_from_this();
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    if (auto r = co_await connect_relay(c); !r) co_return std::unexpected(r.error());
    auto stream = co_await swarm.open_stream(c.relay, kHopProtocol);
    if (!stream) co_return std::unexpected(stream.error());
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    std::unique_ptr<Deadline> deadline;
    StreamPtr s = guard(*stream, deadline);
    HopMessage req{HopType::Connect, Peer{*c.destination, {}}, {}, {}, {}};
    if (auto w = co_await framing::write_message(*s, encode(req)); !w) co_return std::unexpected(w.error());
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    if (!body) {
      s->reset();
      co_return std::unexpected(body.error());
    }
    auto m = decode_hop(*body, config.limits);
    if (!m) {
      s->reset();
      co_return std::unexpected(m.error());
    }
    if (m->type != HopType::Status || m->status != Status::Ok) {
      s->reset();
      co_return fail(ErrorKind::Denied,
                     std::string("relay refused the circuit: ") + (m->status ? status_name(*m->status) : "no status"));
    }
    deadline.reset();
    if (!closed) events.push(client_event::OutboundCircuitEstablished{c.relay, *c.destination});
    co_return s;
  }

  static Result<CircuitAddress> dial_target(const Multiaddr& address, const PeerId& local) {
    auto c = parse_circuit_address(address);
    if (!c) return std::unexpected(c.error());
    if (!c->destination) return fail(ErrorKind::Denied, "circuit address " + address.to_string() + " names no peer");
    if (*c->destination == local) return fail(ErrorKind::Denied, "cannot dial the local peer");
    return c;
  }

  Task<Result<PeerId>> dial(Multiaddr address) {
    auto self = shared_from_this();
    auto c = dial_target(address, local);
    if (!c) co_return std::unexpected(c.error());
    if (swarm.is_connected(*c->destination)) co_return *c->destination;
    CircuitAddress target = *c;
    auto s = co_await open_circuit(std::move(target));
    if (!s) co_return std::unexpected(s.error());
    if (closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    // Named first: temporaries inside a co_await expression are not safe with every compiler.
    std::shared_ptr<ByteStream> io = std::move(*s);
    std::optional<PeerId> expected = *c->destination;
    auto conn = co_await swarm.add_connection_over(std::move(io), Endpoint::Dialer, std::move(expected), address);
    co_return conn;
  }
};

Client::Client(Swarm& swarm, ClientConfig config) : state_(std::make_shared<State>(swarm, std::move(config))) {
  std::weak_ptr<State> weak = state_;
  swarm.handle(std::string(kStopProtocol), [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st || st->closed) {
      s->reset();
      co_return;
    }
    co_await st->serve_stop(std::move(s), std::move(peer));
  });
  // The swarm dials circuit addresses through this client (Kademlia, request-response, ...).
  swarm.set_circuit_opener([weak](Multiaddr address) -> Task<Result<std::shared_ptr<ByteStream>>> {
    auto st = weak.lock();
    if (!st || st->closed) co_return fail(ErrorKind::Closed, "relay client is closed");
    auto c = State::dial_target(address, st->local);
    if (!c) co_return std::unexpected(c.error());
    CircuitAddress target = std::move(*c);
    auto s = co_await st->open_circuit(std::move(target));
    if (!s) co_return std::unexpected(s.error());
    std::shared_ptr<ByteStream> io = std::move(*s);
    co_return io;
  });
}

Client::~Client() {
  state_->closed = true;
  state_->swarm.set_circuit_opener({});
  state_->events.close();
  for (auto& [p, h] : state_->reservations) {
    if (h.renew) h.renew->cancel();
    state_->swarm.keep_alive(p, false);
  }
}

Task<Result<std::vector<Multiaddr>>> Client::listen(const Multiaddr& address) {
  auto c = parse_circuit_address(address);
  if (!c) co_return std::unexpected(c.error());
  if (c->destination) co_return fail(ErrorKind::Denied, "a listen address through a relay names no peer after it");
  co_return co_await state_->reserve(*c, false);
}

Task<Result<PeerId>> Client::dial(const Multiaddr& address) { return state_->dial(address); }

std::vector<Multiaddr> Client::circuit_addresses() const {
  std::vector<Multiaddr> out;
  for (const auto& [p, h] : state_->reservations)
    out.insert(out.end(), h.circuit_addresses.begin(), h.circuit_addresses.end());
  return out;
}

void Client::on_swarm_event(const SwarmEvent& e) {
  if (const auto* c = std::get_if<swarm_event::ConnectionClosed>(&e)) {
    if (c->num_established != 0) return;
    auto it = state_->reservations.find(c->peer);
    if (it == state_->reservations.end()) return;
    if (it->second.renew) it->second.renew->cancel();
    state_->reservations.erase(it);
    state_->swarm.keep_alive(c->peer, false);
    state_->events.push(
        client_event::ReservationFailed{c->peer, Error(ErrorKind::Closed, "connection to the relay closed")});
  }
}

std::optional<ClientEvent> Client::poll_event() { return state_->events.poll(); }
Task<std::optional<ClientEvent>> Client::next_event() {
  auto st = state_;  // the queue outlives a wait that the owner's destruction interrupts
  co_return co_await st->events.next();
}

}  // namespace p2p::relay
