#include "p2p/swarm.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <deque>
#include <map>

#include "p2p/multistream.hpp"
#include "p2p/noise.hpp"
#include "p2p/tcp.hpp"
#include "runtime/deadline.hpp"

namespace p2p {

std::string endpoint_name(Endpoint e) { return e == Endpoint::Dialer ? "Dialer" : "Listener"; }

struct Connection {
  ConnectionId id;
  PeerId peer;
  Endpoint endpoint;
  Multiaddr address;
  std::shared_ptr<yamux::Session> session;
};

struct Swarm::State : std::enable_shared_from_this<Swarm::State> {
  State(const asio::any_io_executor& e, identity::Keypair k, SwarmConfig c)
      : ex(e),
        key(std::move(k)),
        local(PeerId::from_public_key(key.public_key())),
        config(c),
        event_signal(e),
        negotiation_slot(e) {}

  asio::any_io_executor ex;
  identity::Keypair key;
  PeerId local;
  SwarmConfig config;
  bool closed = false;
  ConnectionId next_connection = 1;
  ListenerId next_listener = 1;
  std::map<ConnectionId, Connection> connections;
  std::map<ListenerId, std::shared_ptr<tcp::TcpListener>> listeners;
  std::map<std::string, ProtocolHandler, std::less<>> handlers;
  std::optional<std::set<PeerId>> allow_list;
  std::size_t negotiating_inbound = 0;
  std::deque<SwarmEvent> events;
  Signal event_signal;
  Signal negotiation_slot;

  void emit(SwarmEvent e) {
    if (events.size() >= config.max_queued_events) events.pop_front();
    events.push_back(std::move(e));
    event_signal.notify();
  }

  bool allowed(const PeerId& p) const { return !allow_list || allow_list->contains(p); }

  std::size_t count_for(const PeerId& p) const {
    std::size_t n = 0;
    for (const auto& [id, c] : connections) n += c.peer == p;
    return n;
  }

  const Connection* find(const PeerId& p) const {
    for (const auto& [id, c] : connections)
      if (c.peer == p && !c.session->is_closed()) return &c;
    return nullptr;
  }

  // TCP to an authenticated, multiplexed connection, bounded by the upgrade timeout as a whole.
  Task<Result<std::pair<std::shared_ptr<yamux::Session>, PeerId>>> upgrade(std::shared_ptr<ByteStream> tcp,
                                                                           Endpoint endpoint,
                                                                           std::optional<PeerId> expected,
                                                                           std::chrono::steady_clock::duration budget) {
    std::weak_ptr<ByteStream> weak = tcp;
    Deadline deadline(ex, budget, [weak] {
      if (auto t = weak.lock()) t->close();
    });
    auto timed = [&](Error e) {
      if (deadline.expired()) return Error(ErrorKind::Timeout, "connection set-up did not finish in time");
      return e;
    };
    const bool dialer = endpoint == Endpoint::Dialer;
    const auto role = dialer ? noise::Role::Initiator : noise::Role::Responder;
    auto only = [](std::string_view want) { return [want](std::string_view p) { return p == want; }; };

    if (dialer) {
      if (auto r = co_await multistream::select(*tcp, noise::kProtocol); !r)
        co_return std::unexpected(timed(r.error()));
    } else if (auto r = co_await multistream::accept(*tcp, only(noise::kProtocol)); !r) {
      co_return std::unexpected(timed(r.error()));
    }
    auto secure = co_await noise::handshake(tcp, key, role, expected);
    if (!secure) co_return std::unexpected(timed(secure.error()));
    if (!allowed(secure->remote)) {
      tcp->close();
      co_return fail(ErrorKind::Denied, "peer " + secure->remote.to_base58() + " is not on the allow list");
    }
    if (dialer) {
      if (auto r = co_await multistream::select(*secure->stream, yamux::kProtocol); !r)
        co_return std::unexpected(timed(r.error()));
    } else if (auto r = co_await multistream::accept(*secure->stream, only(yamux::kProtocol)); !r) {
      co_return std::unexpected(timed(r.error()));
    }
    if (deadline.expired() || closed) {
      tcp->close();
      co_return fail(ErrorKind::Timeout, "connection set-up did not finish in time");
    }
    auto session = yamux::Session::start(secure->stream, dialer, config.yamux, ex);
    co_return std::pair{session, secure->remote};
  }

  ConnectionId add_connection(std::shared_ptr<yamux::Session> session, PeerId peer, Endpoint endpoint,
                              Multiaddr address) {
    const ConnectionId id = next_connection++;
    connections.emplace(id, Connection{id, peer, endpoint, address, session});
    std::weak_ptr<State> weak = shared_from_this();
    session->on_closed([weak, id](const Error& cause) {
      auto self = weak.lock();
      if (!self) return;
      auto it = self->connections.find(id);
      if (it == self->connections.end()) return;
      Connection c = std::move(it->second);
      self->connections.erase(it);
      self->emit(swarm_event::ConnectionClosed{c.peer, id, c.endpoint, self->count_for(c.peer), cause});
    });
    emit(swarm_event::ConnectionEstablished{peer, id, endpoint, address, count_for(peer)});
    asio::co_spawn(ex, accept_streams(session, peer), asio::detached);
    return id;
  }

  Task<void> accept_streams(std::shared_ptr<yamux::Session> session, PeerId peer) {
    auto self = shared_from_this();
    for (;;) {
      // Past the negotiation limit, further streams wait in the session's bounded accept queue.
      while (negotiating_inbound >= config.max_negotiating_inbound_streams && !session->is_closed())
        co_await negotiation_slot.wait();
      auto s = co_await session->accept_stream();
      if (!s) co_return;
      asio::co_spawn(ex, serve_stream(std::move(*s), peer), asio::detached);
    }
  }

  Task<void> serve_stream(StreamPtr stream, PeerId peer) {
    auto self = shared_from_this();
    ++negotiating_inbound;
    std::weak_ptr<yamux::Stream> weak = stream;
    std::optional<Deadline> deadline;
    deadline.emplace(ex, config.negotiation_timeout, [weak] {
      if (auto s = weak.lock()) s->reset();
    });
    auto agreed = co_await multistream::accept(*stream, [this](std::string_view p) { return handlers.contains(p); });
    deadline.reset();
    --negotiating_inbound;
    negotiation_slot.notify();
    if (!agreed) {
      stream->reset();
      co_return;
    }
    auto it = handlers.find(*agreed);
    if (it == handlers.end()) {
      stream->reset();
      co_return;
    }
    stream->set_protocol(*agreed);
    ProtocolHandler handler = it->second;  // the handler may be replaced while it runs
    co_await handler(std::move(stream), std::move(peer));
  }

  Task<void> accept_loop(ListenerId lid, std::shared_ptr<tcp::TcpListener> listener) {
    auto self = shared_from_this();
    const Multiaddr address = listener->local_address();
    for (;;) {
      auto conn = co_await listener->accept();
      if (!conn) {
        listeners.erase(lid);
        emit(swarm_event::ListenerClosed{lid, address, closed ? std::nullopt : std::optional(conn.error())});
        co_return;
      }
      asio::co_spawn(ex, inbound(std::shared_ptr<tcp::TcpStream>(std::move(*conn))), asio::detached);
    }
  }

  Task<void> inbound(std::shared_ptr<tcp::TcpStream> tcp) {
    auto self = shared_from_this();
    const Multiaddr remote = tcp->remote_address();
    auto up = co_await upgrade(tcp, Endpoint::Listener, std::nullopt, config.upgrade_timeout);
    if (!up) {
      tcp->close();
      emit(swarm_event::IncomingConnectionError{remote, up.error()});
      co_return;
    }
    if (closed) {
      up->first->close();
      co_return;
    }
    add_connection(up->first, up->second, Endpoint::Listener, remote);
  }

  void close_all() {
    closed = true;
    for (auto& [id, l] : listeners) l->close();
    auto conns = connections;
    for (auto& [id, c] : conns) c.session->close();
  }
};

Swarm::Swarm(const asio::any_io_executor& ex, identity::Keypair key, SwarmConfig config)
    : state_(std::make_shared<State>(ex, std::move(key), config)) {}

Swarm::~Swarm() { close(); }

const PeerId& Swarm::local_peer_id() const { return state_->local; }
const asio::any_io_executor& Swarm::executor() const { return state_->ex; }

Result<Multiaddr> Swarm::listen(const Multiaddr& address) {
  if (state_->closed) return fail(ErrorKind::Closed, "swarm is closed");
  auto l = tcp::TcpListener::bind(state_->ex, address);
  if (!l) return std::unexpected(l.error());
  std::shared_ptr<tcp::TcpListener> listener(std::move(*l));
  const ListenerId id = state_->next_listener++;
  state_->listeners[id] = listener;
  const Multiaddr bound = listener->local_address();
  state_->emit(swarm_event::NewListenAddr{id, bound});
  asio::co_spawn(state_->ex, state_->accept_loop(id, listener), asio::detached);
  return bound;
}

Task<Result<PeerId>> Swarm::dial(const Multiaddr& address) {
  auto st = state_;
  const auto expected = address.peer_id();
  auto refuse = [&](Error e) -> Result<PeerId> {
    st->emit(swarm_event::OutgoingConnectionError{expected, e});
    return std::unexpected(std::move(e));
  };
  if (st->closed) co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
  if (expected) {
    if (*expected == st->local) co_return refuse(Error(ErrorKind::Denied, "cannot dial the local peer"));
    if (!st->allowed(*expected))
      co_return refuse(Error(ErrorKind::Denied, "peer " + expected->to_base58() + " is not on the allow list"));
    if (st->find(*expected)) co_return *expected;
  }
  const auto start = std::chrono::steady_clock::now();
  auto tcp = co_await tcp::dial(address, st->config.upgrade_timeout);
  if (!tcp) co_return refuse(tcp.error());
  std::shared_ptr<tcp::TcpStream> stream(std::move(*tcp));
  const Multiaddr remote = stream->remote_address();
  const auto left = st->config.upgrade_timeout - (std::chrono::steady_clock::now() - start);
  auto up =
      co_await st->upgrade(stream, Endpoint::Dialer, expected, std::max<std::chrono::steady_clock::duration>(left, {}));
  if (!up) {
    stream->close();
    co_return refuse(up.error());
  }
  if (st->closed) {
    up->first->close();
    co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
  }
  st->add_connection(up->first, up->second, Endpoint::Dialer, remote);
  co_return up->second;
}

Task<Result<PeerId>> Swarm::add_connection_over(std::shared_ptr<ByteStream> io, Endpoint endpoint,
                                                std::optional<PeerId> expected, Multiaddr remote) {
  auto st = state_;
  if (st->closed) {
    io->close();
    co_return fail(ErrorKind::Closed, "swarm is closed");
  }
  auto up = co_await st->upgrade(io, endpoint, expected, st->config.upgrade_timeout);
  if (!up) {
    io->close();
    if (endpoint == Endpoint::Dialer)
      st->emit(swarm_event::OutgoingConnectionError{expected, up.error()});
    else
      st->emit(swarm_event::IncomingConnectionError{remote, up.error()});
    co_return std::unexpected(up.error());
  }
  if (st->closed) {
    up->first->close();
    co_return fail(ErrorKind::Closed, "swarm is closed");
  }
  st->add_connection(up->first, up->second, endpoint, std::move(remote));
  co_return up->second;
}

std::vector<std::string> Swarm::protocols() const {
  std::vector<std::string> out;
  for (const auto& [p, h] : state_->handlers) out.push_back(p);
  return out;
}

std::vector<Multiaddr> Swarm::listen_addresses() const {
  std::vector<Multiaddr> out;
  for (const auto& [id, l] : state_->listeners) out.push_back(l->local_address());
  return out;
}

std::optional<Multiaddr> Swarm::remote_address(const PeerId& peer) const {
  const Connection* c = state_->find(peer);
  if (!c) return std::nullopt;
  return c->address;
}

bool Swarm::is_connected(const PeerId& peer) const { return state_->find(peer) != nullptr; }

std::vector<PeerId> Swarm::connected_peers() const {
  std::set<PeerId> peers;
  for (const auto& [id, c] : state_->connections) peers.insert(c.peer);
  return {peers.begin(), peers.end()};
}

void Swarm::disconnect(const PeerId& peer) {
  std::vector<std::shared_ptr<yamux::Session>> sessions;
  for (const auto& [id, c] : state_->connections)
    if (c.peer == peer) sessions.push_back(c.session);
  for (auto& s : sessions) s->close();
}

void Swarm::set_allow_list(std::optional<std::set<PeerId>> peers) {
  state_->allow_list = std::move(peers);
  if (!state_->allow_list) return;
  for (const auto& p : connected_peers())
    if (!state_->allowed(p)) disconnect(p);
}

void Swarm::allow_peer(const PeerId& peer) {
  if (!state_->allow_list) state_->allow_list.emplace();
  state_->allow_list->insert(peer);
}

void Swarm::handle(const std::string& protocol, ProtocolHandler handler) {
  state_->handlers[protocol] = std::move(handler);
}

Task<Result<StreamPtr>> Swarm::open_stream(const PeerId& peer, std::string_view protocol) {
  auto st = state_;
  const Connection* c = st->find(peer);
  if (!c) co_return fail(ErrorKind::Closed, "no connection to " + peer.to_base58());
  auto s = c->session->open_stream();
  if (!s) co_return std::unexpected(s.error());
  StreamPtr stream = std::move(*s);
  std::weak_ptr<yamux::Stream> weak = stream;
  Deadline deadline(st->ex, st->config.negotiation_timeout, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  auto r = co_await multistream::select(*stream, protocol);
  if (deadline.expired()) co_return fail(ErrorKind::Timeout, "negotiating " + std::string(protocol));
  if (!r) {
    stream->reset();
    co_return std::unexpected(r.error());
  }
  stream->set_protocol(std::string(protocol));
  co_return stream;
}

Task<SwarmEvent> Swarm::next_event() {
  auto st = state_;
  while (st->events.empty()) co_await st->event_signal.wait();
  SwarmEvent e = std::move(st->events.front());
  st->events.pop_front();
  co_return e;
}

std::optional<SwarmEvent> Swarm::poll_event() {
  if (state_->events.empty()) return std::nullopt;
  SwarmEvent e = std::move(state_->events.front());
  state_->events.pop_front();
  return e;
}

void Swarm::close() {
  if (!state_->closed) state_->close_all();
}

}  // namespace p2p
