/*
 * Turns raw byte streams, dialed, accepted or handed in, into authenticated, multiplexed
 * connections, and runs the registered protocol handlers on the streams that peers open over them.
 * A stream passes through State::upgrade (Noise, then yamux), add_connection enters the session in
 * the table, and accept_streams and serve_stream negotiate each inbound stream on the session's
 * own strand. The tables belong to the swarm's strand, which the public methods reach through
 * State::run or detail::run_on; what other strands and threads read lies behind a mutex or in an
 * atomic. Closing a session leads back through its on_closed callback, which removes the row and
 * emits the event. Coroutines hold the State by shared pointer, so it can outlive the Swarm
 * object.
 */
#include "p2p/swarm.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <mutex>
#include <set>

#include "guarded.hpp"
#include "p2p/multistream.hpp"
#include "p2p/noise.hpp"
#include "p2p/tcp.hpp"
#include "p2p/websocket.hpp"
#include "protobuf_log.hpp"
#include "runtime/deadline.hpp"
#include "runtime/log.hpp"
#include "whole_request.hpp"

namespace p2p {

std::string endpoint_name(Endpoint e) { return e == Endpoint::Dialer ? "Dialer" : "Listener"; }

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto& log = runtime::log::lasting("p2p::swarm");
  return log;
}

constexpr auto kFirstAcceptBackoff = std::chrono::milliseconds(10);

// One circuit component anywhere in the address is enough; dial then goes through the circuit
// opener instead of opening a socket.
bool is_circuit(const Multiaddr& a) {
  for (const auto& c : a.components())
    if (std::holds_alternative<multiaddr_component::P2pCircuit>(c)) return true;
  return false;
}
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);

}  // namespace

// A row of the swarm's table. It shares ownership of the session, and goes when the session
// reports itself closed, not when its closing is asked for.
struct Connection {
  ConnectionId id;
  PeerId peer;
  Endpoint endpoint;
  Multiaddr address;
  std::shared_ptr<yamux::Session> session;
};

// Shared by the listener table, the accept loop and each inbound set-up, so a set-up may finish
// after the row is gone. `upgrading` counts this listener's set-ups under way, while
// State::pending_incoming counts those of all listeners.
struct ListenerState {
  ListenerId id;
  std::shared_ptr<tcp::TcpListener> listener;
  Multiaddr address;
  std::size_t upgrading = 0;
  bool websocket = false, secure = false;
};

struct Swarm::State : std::enable_shared_from_this<Swarm::State> {
  // Members are initialised in the order of their declaration: `local` is computed from `key` and
  // the two signals use `ex`, so `key` and `ex` must stay declared before them.
  State(const asio::any_io_executor& e, identity::Keypair k, SwarmConfig c)
      : base(e),
        ex(asio::make_strand(e)),
        key(std::move(k)),
        local(PeerId::from_public_key(key.public_key())),
        config(c),
        events(c.max_queued_events),
        negotiation_slot(ex),
        pending_slot(ex) {
    logger();  // made now: logging must not need to allocate descriptors or much else when it matters
  }

  // Everything below is used on the strand only, except where noted.
  asio::any_io_executor base;  // what the strands are made on
  asio::any_io_executor ex;
  identity::Keypair key;
  PeerId local;
  SwarmConfig config;
  // Set once, in close_all, and not set back. Set-up code looks at it again after its waits, since
  // the swarm may have closed meanwhile.
  std::atomic<bool> closed = false;  // read anywhere
  ConnectionId next_connection = 1;
  // Atomic because listen() takes the number on its caller's thread, whereas connection ids are
  // given out on the strand.
  std::atomic<ListenerId> next_listener = 1;
  std::map<ConnectionId, Connection> connections;
  std::map<ListenerId, std::shared_ptr<ListenerState>> listeners;
  // The handlers, changed on the strand and read on the connections' strands under the mutex.
  mutable std::mutex handlers_mutex;
  std::map<std::string, ProtocolHandler, std::less<>> handlers;
  std::set<std::string, std::less<>> whole_requests;  // protocols handled with `whole_requests`
  std::set<std::string, std::less<>> on_connection;   // protocols whose handler runs on the connection's strand
  CircuitOpener circuit_opener;
  std::optional<std::set<PeerId>> allow_list;
  // One count for the whole swarm, not one per connection, so streams of different connections
  // compete for the same places.
  std::atomic<std::size_t> negotiating_inbound = 0;  // any connection's strand
  std::size_t pending_incoming = 0, pending_outgoing = 0;
  EventQueue<SwarmEvent> events;  // any thread
  Signal negotiation_slot;
  Signal pending_slot;  // a connection finished its set-up, or a listener should look again

  // Connected peers with the sessions of their connections, for queries from any thread.
  mutable std::mutex peers_mutex;
  // A copy of what `connections` says, rebuilt by update_peer. A peer without a row has no key
  // here, so the presence of a key means connected.
  std::map<PeerId, std::vector<std::shared_ptr<yamux::Session>>> peers;

  // Peers whose connections stay open while idle, with their hold counts.
  std::map<PeerId, std::size_t> kept;
  // How long a new connection is kept before it first carries anything (keep_new_connections_for).
  std::atomic<std::chrono::steady_clock::rep> new_connection_hold = 0;
  // Dials under way per expected peer: a second dial to a peer waits for the first instead of
  // opening a second connection beside it.
  std::map<PeerId, std::size_t> dialing;

  void emit(SwarmEvent e) { events.push(std::move(e)); }

  // No list allows everyone; a list that is present but empty allows nobody.
  bool allowed(const PeerId& p) const { return !allow_list || allow_list->contains(p); }

  // The events use this after the table has changed: the first connection to a peer is reported
  // with 1, and the closing of the last with 0.
  std::size_t count_for(const PeerId& p) const {
    std::size_t n = 0;
    for (const auto& [id, c] : connections) n += c.peer == p;
    return n;
  }

  // Must follow each insertion into or removal from `connections`, or queries from other threads
  // see stale sessions. The list is built before the lock is taken, which keeps the locked part
  // short. Sessions come in the order of their connection ids, so session_for prefers the oldest
  // open one.
  void update_peer(const PeerId& p) {
    std::vector<std::shared_ptr<yamux::Session>> sessions;
    for (const auto& [id, c] : connections)
      if (c.peer == p) sessions.push_back(c.session);
    std::lock_guard lock(peers_mutex);
    if (sessions.empty())
      peers.erase(p);
    else
      peers[p] = std::move(sessions);
  }

  // An open connection's session with `p`; any thread.
  std::shared_ptr<yamux::Session> session_for(const PeerId& p) const {
    // A session can be closed while its row still waits to be removed on the swarm's strand, so
    // closed ones are passed over here.
    std::lock_guard lock(peers_mutex);
    auto it = peers.find(p);
    if (it == peers.end()) return nullptr;
    for (const auto& s : it->second)
      if (!s->is_closed()) return s;
    return nullptr;
  }

  // Takes a place among the inbound streams being negotiated, waiting for one if all are taken.
  Task<bool> take_negotiation_slot(const yamux::Session& session) {
    // A failed exchange loads the current count into `n`, so the limit is tested again before the
    // next try. With a limit of 2 and a count of 1, two strands may both read 1: one stores 2, the
    // other then reads 2, leaves the inner loop and waits. A false result means that no place was
    // taken and none is to be given back.
    for (;;) {
      auto n = negotiating_inbound.load();
      while (n < config.max_negotiating_inbound_streams)
        if (negotiating_inbound.compare_exchange_weak(n, n + 1)) co_return true;
      if (session.is_closed()) co_return false;
      co_await negotiation_slot.wait();
    }
  }

  // The pointer leads into the table and is good only until the row is erased, so it must not be
  // kept across a co_await.
  const Connection* find(const PeerId& p) const {
    for (const auto& [id, c] : connections)
      if (c.peer == p && !c.session->is_closed()) return &c;
    return nullptr;
  }

  // Set-ups under way count as connections, so that many started together cannot pass the limit
  // before the first of them is entered.
  std::size_t total_connections() const { return connections.size() + pending_incoming + pending_outgoing; }

  // A connection to an authenticated, multiplexed one, bounded by the upgrade timeout as a whole.
  Task<Result<std::pair<std::shared_ptr<yamux::Session>, PeerId>>> upgrade(std::shared_ptr<ByteStream> raw,
                                                                           Endpoint endpoint,
                                                                           std::optional<PeerId> expected,
                                                                           std::chrono::steady_clock::duration budget) {
    // The timer holds the stream weakly and so does not prolong its life. Closing it makes the
    // step then waiting fail, which ends the coroutine.
    std::weak_ptr<ByteStream> weak = raw;
    Deadline deadline(ex, budget, [weak] {
      if (auto t = weak.lock()) t->close();
    });
    // Once the deadline has closed the stream, the waiting step reports only the broken stream;
    // this puts the real cause in its place.
    auto timed = [&](Error e) {
      if (deadline.expired()) return Error(ErrorKind::Timeout, "connection set-up did not finish in time");
      return e;
    };
    const bool dialer = endpoint == Endpoint::Dialer;
    const auto role = dialer ? noise::Role::Initiator : noise::Role::Responder;
    auto only = [](std::string_view want) { return [want](std::string_view p) { return p == want; }; };

    // The two ends mirror each other: the dialer proposes and the listener accepts exactly the one
    // protocol that `only` lets through. Noise is agreed on the raw stream, the multiplexer on the
    // encrypted one that the handshake returns.
    if (dialer) {
      if (auto r = co_await multistream::select(*raw, noise::kProtocol); !r)
        co_return std::unexpected(timed(r.error()));
    } else if (auto r = co_await multistream::accept(*raw, only(noise::kProtocol)); !r) {
      co_return std::unexpected(timed(r.error()));
    }
    auto secure = co_await noise::handshake(raw, key, role, expected);
    if (!secure) co_return std::unexpected(timed(secure.error()));
    // The remote id is known only from the handshake, so this is where an inbound peer, or a
    // dialed one whose address named no peer, is first held against the allow list.
    if (!allowed(secure->remote)) {
      raw->close();
      co_return fail(ErrorKind::Denied, "peer " + secure->remote.to_base58() + " is not on the allow list");
    }
    if (dialer) {
      if (auto r = co_await multistream::select(*secure->stream, yamux::kProtocol); !r)
        co_return std::unexpected(timed(r.error()));
    } else if (auto r = co_await multistream::accept(*secure->stream, only(yamux::kProtocol)); !r) {
      co_return std::unexpected(timed(r.error()));
    }
    // The last step may have succeeded just as the time ran out or the swarm closed, so both are
    // looked at once more before a session is started on the stream.
    if (deadline.expired() || closed) {
      raw->close();
      co_return fail(ErrorKind::Timeout, "connection set-up did not finish in time");
    }
    // The connection's own strand: its frames and streams do not wait for other connections.
    auto where = base;
    // The session's strand follows the stream: only if the stream could be moved to the other
    // executor is the strand made there, otherwise both stay on the base executor.
    if (config.connection_executors) {
      auto there = config.connection_executors();
      if (secure->stream->move_to(there)) where = std::move(there);
    }
    auto session = yamux::Session::start(secure->stream, dialer, config.yamux, asio::make_strand(where));
    co_return std::pair{session, secure->remote};
  }

  // Call on the swarm's strand, after checking `closed`: a session entered after close_all has
  // gone through the table is not closed by it. The row and the peer list are in place before the
  // event is emitted, so whoever reads the event finds the peer connected.
  ConnectionId add_connection(std::shared_ptr<yamux::Session> session, PeerId peer, Endpoint endpoint,
                              Multiaddr address) {
    const ConnectionId id = next_connection++;
    session->keep_alive_until(std::chrono::steady_clock::now() +
                              std::chrono::steady_clock::duration(new_connection_hold.load(std::memory_order_relaxed)));
    connections.emplace(id, Connection{id, peer, endpoint, address, session});
    update_peer(peer);
    // Weak, because the State owns the session through its row: a callback owning the State would
    // close a circle of ownership that keeps both alive.
    std::weak_ptr<State> weak = shared_from_this();
    // Runs on the connection's strand; the table is the swarm's.
    session->on_closed([weak, id](const Error& cause) {
      auto self = weak.lock();
      if (!self) return;
      // `cause` is a reference given to the callback, and the work may be posted to run after the
      // callback has returned, so it is captured by value.
      self->run([id, cause](State& st) {
        auto it = st.connections.find(id);
        if (it == st.connections.end()) return;
        // Moved out before the erase because the peer, the endpoint and the count are still needed
        // for the event. With two connections to a peer, closing one reports 1 left.
        Connection c = std::move(it->second);
        st.connections.erase(it);
        st.update_peer(c.peer);
        st.emit(swarm_event::ConnectionClosed{c.peer, id, c.endpoint, st.count_for(c.peer), cause});
        // A stream of this connection waiting for a negotiation slot looks again and finds it closed.
        st.negotiation_slot.notify();
      });
    });
    emit(swarm_event::ConnectionEstablished{peer, id, endpoint, address, count_for(peer)});
    detail::spawn_guarded(session->executor(), accept_streams(session, peer, id), connection_text(id, peer),
                          closer(session));
    // Without a configured timeout there is no watcher, and idleness closes nothing.
    if (config.idle_connection_timeout)
      detail::spawn_guarded(ex, watch_idle(session, peer), connection_text(id, peer), closer(session));
    return id;
  }

  // Closes the connection once it has had no open stream for the idle timeout after the last time
  // its protocols asked it kept (yamux::Session::keep_alive_until), unless its peer is kept alive.
  // Looks a few times per timeout (at most every second, every 250 ms for a timeout of zero), and
  // once a second while a keep-alive holds the connection.
  Task<void> watch_idle(std::weak_ptr<yamux::Session> weak, PeerId peer) {
    auto self = shared_from_this();
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(*config.idle_connection_timeout);
    // A quarter of the timeout within bounds: 2 s gives a look every 500 ms, 10 s would give 2.5 s
    // and is cut to 1 s, 40 ms would give 10 ms and is raised to 20 ms.
    const auto tick = timeout == Clock::duration::zero() ? Clock::duration(250ms)
                                                         : std::clamp<Clock::duration>(timeout / 4, 20ms, 1000ms);
    asio::steady_timer timer(ex);
    auto busy_at = Clock::now();  // the last time a stream or a hold of the peer was seen
    for (;;) {
      // A hold is slept through a second at a time, so that the watch sees the swarm close.
      const auto now = Clock::now();
      auto wake = now + tick;
      // The lower bound is the ordinary tick and the upper one a second from now: a hold ending in
      // the past gives the tick, one ending in 5 s gives 1 s. std::clamp needs the bounds in
      // order, which holds as the tick is at most 1 s. The session pointer ends with this
      // statement, so the watcher does not own the session while it sleeps.
      if (auto session = weak.lock()) wake = std::clamp(session->kept_alive_until(), wake, now + Clock::duration(1s));
      timer.expires_at(wake);
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      auto session = weak.lock();
      if (!session || session->is_closed() || closed) co_return;
      const auto looked = Clock::now();
      // Idle time counts from the later of the last busy look and the end of the hold. With a
      // timeout of 10 s, a stream last seen at 3 s and a hold until 8 s, the connection closes at
      // the first look from 18 s on. As `busy_at` starts at the present, a new connection gets the
      // full timeout too.
      if (session->stream_count() > 0 || kept.contains(peer)) {
        busy_at = looked;
      } else if (looked >= session->kept_alive_until() &&
                 looked - std::max(busy_at, session->kept_alive_until()) >= timeout) {
        logger()->debug("closing the idle connection with {}", peer.to_base58());
        session->close();
        co_return;
      }
    }
  }

  static std::string connection_text(ConnectionId id, const PeerId& peer) {
    return "connection " + std::to_string(id) + " with " + peer.to_base58();
  }

  // Handed to the guard of a connection's tasks. It holds the session weakly, so a task that runs
  // for long does not keep the session alive through it.
  static std::function<void(const std::string&)> closer(const std::shared_ptr<yamux::Session>& session) {
    return [weak = std::weak_ptr<yamux::Session>(session)](const std::string&) {
      if (auto s = weak.lock()) s->close();
    };
  }

  // Runs on the connection's strand, and so do the negotiations of its streams.
  Task<void> accept_streams(std::shared_ptr<yamux::Session> session, PeerId peer, ConnectionId id) {
    auto self = shared_from_this();
    const std::string text = connection_text(id, peer);  // made once: a peer id's text is not cheap
    for (;;) {
      // Past the negotiation limit, further streams wait in the session's bounded accept queue (and
      // one, taken, waits for its turn here). The slot is taken once a stream has come: an idle
      // connection holds none.
      auto s = co_await session->accept_stream(false);
      // A failed accept ends the loop for good; the row is removed separately, by the on_closed
      // callback.
      if (!s) co_return;
      if (!co_await take_negotiation_slot(*session)) co_return;
      // The slot just taken passes to serve_stream, which gives it back.
      detail::spawn_guarded(session->executor(), serve_stream(std::move(*s), peer, text, session), text,
                            closer(session));
    }
  }

  // The count goes down before the notification, so a woken waiter finds the free place.
  void release_negotiation_slot() {
    --negotiating_inbound;
    negotiation_slot.notify();
  }

  // The opening of a stream whose answer may wait for the handler's first write (whole_request.hpp).
  std::optional<multistream::Opening> answer_later(const yamux::Stream& s) const {
    // Without a value, serve_stream negotiates in the ordinary way. The opening is examined before
    // the lock is taken; only the lookups of the protocol need it.
    auto opening = detail::whole_request_opening(s);
    if (!opening) return std::nullopt;
    std::lock_guard lock(handlers_mutex);
    if (!whole_requests.contains(opening->protocol) || !handlers.contains(opening->protocol)) return std::nullopt;
    return opening;
  }

  bool has_handler(std::string_view protocol) const {
    std::lock_guard lock(handlers_mutex);
    return handlers.contains(protocol);
  }

  // The handler is a parameter so that it lives in this coroutine's frame. A coroutine made by a
  // lambda refers to the captures inside the lambda object, which must therefore last until the
  // coroutine ends.
  static Task<void> run_handler(ProtocolHandler handler, StreamPtr stream, PeerId peer) {
    co_await handler(std::move(stream), std::move(peer));
  }

  // Takes the opening (it has arrived) and leaves the answer, and the stream's acknowledgement, to go
  // out with the handler's first write.
  static Task<Result<std::string>> read_opening(yamux::Stream& s, multistream::Opening opening) {
    // answer_later has already parsed these bytes but left them in the stream. They are read off
    // and dropped so that the handler's first read starts at the request itself.
    std::vector<std::uint8_t> skipped(opening.size);
    if (auto r = co_await read_exact(s, skipped); !r) co_return std::unexpected(r.error());
    std::vector<std::uint8_t> answer;
    multistream::agree(answer, opening.protocol);
    s.write_first(std::move(answer));
    co_return std::move(opening.protocol);
  }

  // On the connection's strand, with a negotiation slot taken for it.
  Task<void> serve_stream(StreamPtr stream, PeerId peer, std::string what, std::weak_ptr<yamux::Session> session) {
    // Declared before `release`, and so destroyed after it: the raw State pointer in Release stays
    // good to the end.
    auto self = shared_from_this();
    struct Release {
      State* st;
      ~Release() { st->release_negotiation_slot(); }
    };
    // An optional, so that the slot can be given back as soon as the negotiation ends, while an
    // exception before that still returns it through the destructor.
    std::optional<Release> release;
    release.emplace(this);
    std::weak_ptr<yamux::Stream> weak = stream;
    std::optional<Deadline> deadline;
    Result<std::string> agreed;
    if (auto early = answer_later(*stream)) {
      // Everything has arrived: nothing to wait for, so no time limit either.
      agreed = co_await read_opening(*stream, std::move(*early));
    } else {
      auto here = co_await asio::this_coro::executor;
      deadline.emplace(here, config.negotiation_timeout, [weak] {
        if (auto s = weak.lock()) s->reset();
      });
      // On this path the acknowledgement goes out ahead of the negotiation instead of waiting for
      // the handler's first write.
      stream->acknowledge();
      agreed = co_await multistream::accept(*stream, [this](std::string_view p) { return has_handler(p); });
    }
    // Both end before the handler starts: the negotiation timer must not reset a stream in use,
    // and a handler that runs for long must not hold a place that other streams wait for.
    deadline.reset();
    release.reset();
    if (!agreed) {
      stream->reset();
      co_return;
    }
    ProtocolHandler handler;  // copied: the handler may be replaced while it runs
    bool here = false;
    {
      // One lock for both lookups, as Swarm::handle changes them under one lock: the handler and
      // the choice of its strand belong together. The scope ends before the next co_await, since a
      // mutex must not stay locked while a coroutine is suspended.
      std::lock_guard lock(handlers_mutex);
      if (auto it = handlers.find(*agreed); it != handlers.end()) handler = it->second;
      here = on_connection.contains(*agreed);
    }
    // The lock is not held between the agreement and the lookup, so an empty handler may have been
    // registered for the protocol meanwhile.
    if (!handler) {
      stream->reset();
      co_return;
    }
    stream->set_protocol(*agreed);
    // Awaited in place, under the guard that accept_streams set up for this coroutine. The other
    // path needs a guarded task of its own because it changes strands.
    if (here) {
      co_await handler(std::move(stream), std::move(peer));
      co_return;
    }
    // Handlers run on the swarm's strand unless they asked for the connection's.
    detail::spawn_guarded(ex, run_handler(std::move(handler), std::move(stream), std::move(peer)), std::move(what),
                          [session](const std::string&) {
                            if (auto s = session.lock()) s->close();
                          });
  }

  Task<void> accept_loop(std::shared_ptr<ListenerState> ls) {
    auto self = shared_from_this();
    auto backoff = std::chrono::milliseconds(kFirstAcceptBackoff);
    asio::steady_timer timer(ex);
    for (;;) {
      // Waits for room before accepting, so that further connections stay in the system's backlog.
      // The conditions are tested again after each wake-up, as the signal does not say which of
      // them changed.
      while (!closed && ls->listener->is_open() &&
             (ls->upgrading >= config.max_inbound_upgrades_per_listener ||
              pending_incoming >= config.max_pending_incoming))
        co_await pending_slot.wait();
      if (closed || !ls->listener->is_open()) break;
      auto conn = co_await ls->listener->accept();
      if (!conn) {
        if (closed || !ls->listener->is_open()) break;
        // Out of file descriptors, a connection aborted before it was taken, ...: the listener
        // stays; try again after a pause that grows while the errors go on.
        logger()->warn("accepting on {} failed: {}; retrying in {} ms", ls->address.to_string(), conn.error().display(),
                       backoff.count());
        timer.expires_after(backoff);
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Doubles up to the cap: 10, 20, 40, 80, 160, 320, 640 and then 1000 ms, since 1280
        // exceeds it. One successful accept starts again from 10 ms.
        backoff = std::min(backoff * 2, std::chrono::milliseconds(kMaxAcceptBackoff));
        continue;
      }
      backoff = kFirstAcceptBackoff;
      std::shared_ptr<tcp::TcpStream> tcp(std::move(*conn));
      // Read now, because a websocket set-up moves the socket out of this object, and later events
      // still need the address.
      Multiaddr remote = tcp->remote_address();
      if (ls->websocket)
        remote = remote.with(ls->secure ? Component(multiaddr_component::Wss{}) : Component(multiaddr_component::Ws{}));
      // Over the total limit the connection is taken and closed at once, with an event, rather
      // than left waiting; the loop goes on with the next.
      if (total_connections() >= config.max_connections) {
        tcp->close();
        emit(swarm_event::IncomingConnectionError{
            remote,
            Error(ErrorKind::Denied, "connection limit of " + std::to_string(config.max_connections) + " reached")});
        continue;
      }
      // Counted here and not inside the new task, so that the loop's next test already sees it.
      // Release in inbound() takes both counts back, so the increments and the spawn belong
      // together.
      ++ls->upgrading;
      ++pending_incoming;
      std::weak_ptr<tcp::TcpStream> weak = tcp;
      detail::spawn_guarded(ex, inbound(tcp, remote, ls), "inbound connection from " + remote.to_string(),
                            [weak](const std::string&) {
                              if (auto t = weak.lock()) t->close();
                            });
    }
    // Reached only when the swarm or the listener has closed. The row leaves the table before the
    // event is emitted.
    listeners.erase(ls->id);
    emit(swarm_event::ListenerClosed{ls->id, ls->address, std::nullopt});
  }

  Task<void> inbound(std::shared_ptr<tcp::TcpStream> tcp, Multiaddr remote, std::shared_ptr<ListenerState> ls) {
    auto self = shared_from_this();
    struct Release {
      State* st;
      ListenerState* ls;
      ~Release() {
        --ls->upgrading;
        --st->pending_incoming;
        st->pending_slot.notify();
      }
    };
    std::optional<Release> release;
    release.emplace(this, ls.get());
    std::shared_ptr<ByteStream> raw = tcp;
    std::chrono::steady_clock::duration budget = config.upgrade_timeout;
    // The websocket handshake spends part of the same budget: of a timeout of 10 s, a handshake of
    // 4 s leaves 6 s for the upgrade. An overrun is raised to zero below, so that no negative time
    // is passed on.
    if (ls->websocket) {
      const auto start = std::chrono::steady_clock::now();
      // Named first: temporaries inside a co_await expression are not safe with every compiler.
      std::shared_ptr<const websocket::ServerTls> tls;
      if (ls->secure) tls = config.websocket_server_tls;
      auto plain = std::make_unique<tcp::TcpStream>(std::move(tcp->socket()));
      auto ws = co_await websocket::accept(std::move(plain), std::move(tls), budget);
      if (!ws) {
        release.reset();
        emit(swarm_event::IncomingConnectionError{remote, ws.error()});
        co_return;
      }
      raw = std::shared_ptr<ByteStream>(std::move(*ws));
      budget -= std::chrono::steady_clock::now() - start;
    }
    auto up = co_await upgrade(raw, Endpoint::Listener, std::nullopt,
                               std::max(budget, std::chrono::steady_clock::duration{}));
    // The pending place is given back just before the connection takes its row, so it is not
    // counted twice. Nothing suspends between the two on the successful path, and nothing should:
    // other work on the strand could then run while it is counted in neither.
    release.reset();
    if (!up) {
      raw->close();
      emit(swarm_event::IncomingConnectionError{remote, up.error()});
      co_return;
    }
    // close_all may have run while this coroutine was resuming. It closes only sessions that are
    // in the table, so this one has to be closed here.
    if (closed) {
      up->first->close();
      co_return;
    }
    add_connection(up->first, up->second, Endpoint::Listener, remote);
  }

  Task<Result<PeerId>> dial(Multiaddr address) {
    auto self = shared_from_this();
    const auto expected = address.peer_id();
    // Every failed dial goes through here, so the caller's error and the event tell the same
    // story. A dial that finds an existing connection returns the peer without an event.
    auto refuse = [&](Error e) -> Result<PeerId> {
      emit(swarm_event::OutgoingConnectionError{expected, e});
      return std::unexpected(std::move(e));
    };
    if (closed) co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
    if (expected) {
      if (*expected == local) co_return refuse(Error(ErrorKind::Denied, "cannot dial the local peer"));
      if (!allowed(*expected))
        co_return refuse(Error(ErrorKind::Denied, "peer " + expected->to_base58() + " is not on the allow list"));
      // Looked for before the limits, so a peer already connected is returned even when they are
      // reached. After the wait below, no co_await comes before `dialing` is raised: when a first
      // dial fails with two others waiting, one goes on and enters itself, and the other finds the
      // entry and waits again.
      if (find(*expected)) co_return *expected;
      while (dialing.contains(*expected) && !closed && !find(*expected)) co_await pending_slot.wait();
      if (find(*expected)) co_return *expected;
      if (closed) co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
    }
    if (pending_outgoing >= config.max_pending_outgoing)
      co_return refuse(
          Error(ErrorKind::Denied, "too many dials under way (" + std::to_string(config.max_pending_outgoing) + ")"));
    if (total_connections() >= config.max_connections)
      co_return refuse(
          Error(ErrorKind::Denied, "connection limit of " + std::to_string(config.max_connections) + " reached"));
    ++pending_outgoing;
    if (expected) ++dialing[*expected];
    struct Release {
      State* st;
      std::optional<PeerId> peer;
      ~Release() {
        --st->pending_outgoing;
        // The entry is erased at zero, not left there, because waiting dials test for its presence
        // and not for its value.
        if (peer)
          if (auto it = st->dialing.find(*peer); it != st->dialing.end() && --it->second == 0) st->dialing.erase(it);
        st->pending_slot.notify();
      }
    };
    std::optional<Release> release;
    release.emplace(this, expected);
    if (is_circuit(address)) {
      if (!circuit_opener) {
        release.reset();
        co_return refuse(Error(ErrorKind::Unsupported, "no relay client to dial " + address.to_string()));
      }
      // Copied: the opener may be replaced while this dial waits.
      CircuitOpener opener = circuit_opener;
      Multiaddr target = address;
      auto io = co_await opener(std::move(target));
      if (!io) {
        release.reset();
        co_return refuse(io.error());
      }
      std::shared_ptr<ByteStream> circuit = std::move(*io);
      // The upgrade over a circuit has the whole timeout, counted from when the opener returned.
      // On the direct path below, the time spent connecting is taken off.
      const std::chrono::steady_clock::duration budget = config.upgrade_timeout;
      auto up = co_await upgrade(circuit, Endpoint::Dialer, expected, budget);
      release.reset();
      if (!up) {
        circuit->close();
        co_return refuse(up.error());
      }
      if (closed) {
        up->first->close();
        co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
      }
      add_connection(up->first, up->second, Endpoint::Dialer, address);
      co_return up->second;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ws = websocket::is_websocket(address);
    const auto local_end = config.port_reuse ? reuse_endpoint(address, ws) : std::nullopt;
    std::shared_ptr<ByteStream> stream;
    Multiaddr remote;
    if (ws) {
      std::shared_ptr<const websocket::ClientTls> tls = config.websocket_client_tls;
      auto w = co_await websocket::dial(address, config.upgrade_timeout, std::move(tls), local_end);
      if (!w) co_return refuse(w.error());
      stream = std::move(*w);
      remote = address.without_peer_id();
    } else {
      auto tcp = co_await tcp::dial(address, config.upgrade_timeout, local_end);
      if (!tcp) co_return refuse(tcp.error());
      remote = (*tcp)->remote_address();
      stream = std::move(*tcp);
    }
    // What connecting has left of the timeout: 3 s out of 10 s leaves 7 s, while 12 s would give a
    // negative value, which is raised to zero.
    const auto left = config.upgrade_timeout - (std::chrono::steady_clock::now() - start);
    auto up =
        co_await upgrade(stream, Endpoint::Dialer, expected, std::max<std::chrono::steady_clock::duration>(left, {}));
    // Wakes the dials waiting for this peer. On success add_connection follows without a
    // suspension; a co_await put between them would let a waiter find neither a dial nor a
    // connection, and dial a second time.
    release.reset();
    if (!up) {
      stream->close();
      co_return refuse(up.error());
    }
    if (closed) {
      up->first->close();
      co_return refuse(Error(ErrorKind::Closed, "swarm is closed"));
    }
    add_connection(up->first, up->second, Endpoint::Dialer, remote);
    co_return up->second;
  }

  // The local endpoint a dial to `address` goes out from with port reuse: that of a listener of the
  // same kind and address family. A loopback listener serves only dials to loopback addresses.
  std::optional<asio::ip::tcp::endpoint> reuse_endpoint(const Multiaddr& address, bool ws) const {
    Multiaddr tcp_part = address;
    if (ws) {
      auto t = websocket::ws_target(address);
      if (!t) return std::nullopt;
      tcp_part = t->tcp;
    }
    auto target = tcp::tcp_target(tcp_part);
    if (!target) return std::nullopt;
    bool v6 = target->v6_only;
    bool loopback = false;
    if (target->is_ip) {
      const auto ip = asio::ip::make_address(target->host);
      v6 = ip.is_v6();
      loopback = ip.is_loopback();
    } else {
      loopback = target->host == "localhost";
    }
    // Takes the first open listener that fits, in the order of listener ids. A listener bound to
    // an address that is not loopback may also serve a loopback dial; only the reverse is
    // excluded. With no match, the dial is given no local endpoint.
    for (const auto& [id, l] : listeners) {
      if (l->websocket != ws || !l->listener->is_open()) continue;
      const auto ep = l->listener->local_endpoint();
      if (ep.address().is_v6() != v6) continue;
      if (ep.address().is_loopback() && !loopback) continue;
      return ep;
    }
    return std::nullopt;
  }

  // On the session's strand. An exception is logged and becomes an error of kind Other.
  static Result<StreamPtr> open_here(yamux::Session& session) {
    // Called directly in the caller's coroutine without detail::run_on around it, so exceptions
    // are turned into a result here.
    try {
      return session.open_stream();
    } catch (...) {
      const auto e = std::current_exception();
      detail::log_exception("opening a stream", e);
      return fail(ErrorKind::Other, "opening a stream failed: " + detail::exception_text(e));
    }
  }
  static Task<Result<StreamPtr>> open_unnegotiated(std::shared_ptr<yamux::Session> session) {
    co_return session->open_stream();
  }

  // On the session's strand.
  Task<Result<StreamPtr>> open_stream(std::shared_ptr<yamux::Session> session, std::string protocol) {
    auto self = shared_from_this();
    auto s = session->open_stream();
    if (!s) co_return std::unexpected(s.error());
    StreamPtr stream = std::move(*s);
    std::weak_ptr<yamux::Stream> weak = stream;
    const auto here = session->executor();
    Deadline deadline(here, config.negotiation_timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    auto r = co_await multistream::select(*stream, protocol);
    // Tested before the result: even if the negotiation succeeded, an expired deadline has reset
    // the stream, which is then of no use to the caller.
    if (deadline.expired()) co_return fail(ErrorKind::Timeout, "negotiating " + protocol);
    if (!r) {
      stream->reset();
      co_return std::unexpected(r.error());
    }
    stream->set_protocol(protocol);
    co_return stream;
  }

  // The sessions are gathered first, because a close can lead to on_closed erasing rows, and
  // erasing during the walk would invalidate its iterator.
  void disconnect(const PeerId& peer) {
    std::vector<std::shared_ptr<yamux::Session>> sessions;
    for (const auto& [id, c] : connections)
      if (c.peer == peer) sessions.push_back(c.session);
    for (auto& s : sessions) s->close();
  }

  // The flag comes first, so that everything woken by the closing sees it. Both tables are walked
  // as copies, since closing can remove their entries. The rows of sessions go later, as each
  // reports itself closed. The signals wake the coroutines waiting for a place, which then look at
  // the flag or at their session and end.
  void close_all() {
    closed = true;
    auto ls = listeners;
    for (auto& [id, l] : ls) l->listener->close();
    auto conns = connections;
    for (auto& [id, c] : conns) c.session->close();
    pending_slot.notify();
    negotiation_slot.notify();
  }

  // On the strand: closes everything (once) and returns the sessions not yet known to be closed.
  static Task<std::vector<std::shared_ptr<yamux::Session>>> closing(std::shared_ptr<State> st) {
    // If the swarm was closed earlier, the rows left are the sessions whose closing has not been
    // processed yet, and those are still worth waiting for.
    if (!st->closed) st->close_all();
    std::vector<std::shared_ptr<yamux::Session>> sessions;
    for (const auto& [id, c] : st->connections) sessions.push_back(c.session);
    co_return sessions;
  }

  // Runs `f` on the strand: at once when called there, else posted.
  template <class F>
  void run(F&& f) {
    // The task owns the State until it has run, so a caller may drop its Swarm right away. As `f`
    // may run inside this call, do not call it with handlers_mutex or peers_mutex held if `f`
    // locks the same one: a std::mutex cannot be locked twice by one thread.
    asio::dispatch(ex, [self = shared_from_this(), f = std::forward<F>(f)]() mutable { f(*self); });
  }
};

Swarm::Swarm(const asio::any_io_executor& ex, identity::Keypair key, SwarmConfig config)
    : state_(std::make_shared<State>(ex, std::move(key), config)) {
  // Before any peer's message is decoded.
  detail::route_protobuf_log();
}

// Asks for the closing without waiting until the sessions are down; stop() is the call that waits.
Swarm::~Swarm() { close(); }

const PeerId& Swarm::local_peer_id() const { return state_->local; }
const asio::any_io_executor& Swarm::executor() const { return state_->ex; }

// The binding is done on the caller's thread, so its errors and the bound address are returned
// directly. Entering the listener and accepting on it are handed to the strand and may start after
// this returns.
Result<Multiaddr> Swarm::listen(const Multiaddr& address) {
  if (state_->closed) return fail(ErrorKind::Closed, "swarm is closed");
  Multiaddr tcp_part = address;
  std::optional<websocket::WsTarget> ws;
  if (auto t = websocket::ws_target(address)) {
    if (t->secure && !state_->config.websocket_server_tls)
      return fail(ErrorKind::Denied, "cannot listen on " + address.to_string() + ": no TLS key and certificate");
    ws = *t;
    tcp_part = t->tcp;
  }
  auto l = tcp::TcpListener::bind(state_->ex, tcp_part, state_->config.port_reuse);
  if (!l) return std::unexpected(l.error());
  auto ls = std::make_shared<ListenerState>();
  ls->id = state_->next_listener++;
  ls->listener = std::shared_ptr<tcp::TcpListener>(std::move(*l));
  // Taken from the bound listener, not from the argument, so that it names the port really in use.
  ls->address = ls->listener->local_address();
  if (ws) {
    ls->websocket = true;
    ls->secure = ws->secure;
    ls->address =
        ls->address.with(ws->secure ? Component(multiaddr_component::Wss{}) : Component(multiaddr_component::Ws{}));
  }
  // Copied before the hand-over: from then on `ls` is used on the strand, and this thread should
  // not read it any more.
  const Multiaddr bound = ls->address;
  state_->run([ls](State& st) {
    // The swarm may have closed after the test at the top. close_all could not see a listener that
    // was not yet in the table, so it is closed here.
    if (st.closed) {
      ls->listener->close();
      return;
    }
    st.listeners[ls->id] = ls;
    st.emit(swarm_event::NewListenAddr{ls->id, ls->address});
    detail::spawn_guarded(st.ex, st.accept_loop(ls), "listener on " + ls->address.to_string(),
                          [ls](const std::string&) { ls->listener->close(); });
  });
  return bound;
}

Task<Result<PeerId>> Swarm::dial(const Multiaddr& address) {
  // The coroutine's own reference, so the State stays even if the Swarm is destroyed during the
  // dial.
  auto st = state_;
  co_return co_await detail::run_on(st->ex, st->dial(address), "dial");
}

std::optional<asio::any_io_executor> Swarm::connection_executor(const PeerId& peer) const {
  auto session = state_->session_for(peer);
  if (!session) return std::nullopt;
  return session->executor();
}

// Looks only for the peer's key. A peer therefore still counts as connected between the closing of
// its last session and the removal of the row, when session_for already returns null.
bool Swarm::is_connected(const PeerId& peer) const {
  std::lock_guard lock(state_->peers_mutex);
  return state_->peers.contains(peer);
}

namespace {
// Runs on the swarm's strand.
Task<Result<PeerId>> upgrade_existing(std::shared_ptr<Swarm::State> st, std::shared_ptr<ByteStream> io,
                                      Endpoint endpoint, std::optional<PeerId> expected, Multiaddr remote) {
  // Takes over `io`: each failure closes it, or the session made from it. A failed upgrade is also
  // emitted as an event that matches the side this end plays, while finding the swarm closed is
  // only returned.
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

}  // namespace

Task<Result<PeerId>> Swarm::add_connection_over(std::shared_ptr<ByteStream> io, Endpoint endpoint,
                                                std::optional<PeerId> expected, Multiaddr remote) {
  auto st = state_;
  co_return co_await detail::run_on(st->ex, upgrade_existing(st, std::move(io), endpoint, expected, std::move(remote)),
                                    "adding a connection");
}

std::vector<std::string> Swarm::protocols() const {
  std::lock_guard lock(state_->handlers_mutex);
  std::vector<std::string> out;
  for (const auto& [p, h] : state_->handlers) out.push_back(p);
  return out;
}

// Reads a table of the strand without a lock, so call it on the swarm's strand.
std::vector<Multiaddr> Swarm::listen_addresses() const {
  std::vector<Multiaddr> out;
  for (const auto& [id, l] : state_->listeners) out.push_back(l->address);
  return out;
}

std::optional<Multiaddr> Swarm::remote_address(const PeerId& peer) const {
  // `find` walks the connection table without a lock, so this too belongs on the swarm's strand.
  // The address is copied into the result and outlives the row.
  const Connection* c = state_->find(peer);
  if (!c) return std::nullopt;
  return c->address;
}

std::vector<PeerId> Swarm::connected_peers() const {
  std::lock_guard lock(state_->peers_mutex);
  std::vector<PeerId> out;
  for (const auto& [p, n] : state_->peers) out.push_back(p);
  return out;
}

void Swarm::disconnect(const PeerId& peer) {
  state_->run([peer](State& st) { st.disconnect(peer); });
}

// Holds are counted: after two calls with true and one with false, the peer is still kept. A call
// with false and no hold does nothing. The count belongs to the peer and not to a connection, so
// it can be set before connecting and survives a reconnection.
void Swarm::keep_alive(const PeerId& peer, bool keep) {
  state_->run([peer, keep](State& st) {
    if (keep) {
      ++st.kept[peer];
    } else if (auto it = st.kept.find(peer); it != st.kept.end() && --it->second == 0) {
      st.kept.erase(it);
    }
  });
}

// Reaches the sessions directly under the lock, without a trip to the strand, and touches each
// connection of the peer. Without a connection it has no effect, and nothing is remembered for a
// later one.
void Swarm::keep_alive_until(const PeerId& peer, std::chrono::steady_clock::time_point until) {
  std::lock_guard lock(state_->peers_mutex);
  if (auto it = state_->peers.find(peer); it != state_->peers.end())
    for (const auto& session : it->second) session->keep_alive_until(until);
}

// Only ever raises the value, so that several protocols sharing a swarm get the longest hold asked
// for: with 10 s set, 5 s changes nothing and 30 s replaces it. A failed exchange reloads `now`
// and the comparison is made again. Connections already made keep the hold they started with.
void Swarm::keep_new_connections_for(std::chrono::milliseconds hold) {
  const auto wanted = std::chrono::duration_cast<std::chrono::steady_clock::duration>(hold).count();
  auto& held = state_->new_connection_hold;
  auto now = held.load(std::memory_order_relaxed);
  while (now < wanted && !held.compare_exchange_weak(now, wanted, std::memory_order_relaxed)) {
  }
}

void Swarm::set_allow_list(std::optional<std::set<PeerId>> peers) {
  state_->run([peers = std::move(peers)](State& st) mutable {
    st.allow_list = std::move(peers);
    if (!st.allow_list) return;
    // Gathered in a set before anything is closed: disconnect can change the table being walked,
    // and it closes all connections of a peer at once, so each peer is needed only once.
    std::set<PeerId> off;
    for (const auto& [id, c] : st.connections)
      if (!st.allowed(c.peer)) off.insert(c.peer);
    for (const auto& p : off) st.disconnect(p);
  });
}

// Where no list was set, this starts one holding only this peer, so from then on all others are
// refused for new connections. Connections that exist already are left alone.
void Swarm::allow_peer(const PeerId& peer) {
  state_->run([peer](State& st) {
    if (!st.allow_list) st.allow_list.emplace();
    st.allow_list->insert(peer);
  });
}

void Swarm::set_circuit_opener(CircuitOpener opener) {
  state_->run([opener = std::move(opener)](State& st) mutable { st.circuit_opener = std::move(opener); });
}

// Replaces an earlier registration. The handler and both of its properties change under one lock,
// so a stream sees either the old set or the new one; a handler already running goes on with its
// own copy. An empty handler takes the protocol out of both sets. Called off the strand, the
// change may take effect after this returns.
void Swarm::handle(const std::string& protocol, ProtocolHandler handler, bool whole_requests, HandlerStrand where) {
  state_->run([protocol, handler = std::move(handler), whole_requests, where](State& st) mutable {
    std::lock_guard lock(st.handlers_mutex);
    if (whole_requests && handler)
      st.whole_requests.insert(protocol);
    else
      st.whole_requests.erase(protocol);
    if (where == HandlerStrand::Connection && handler)
      st.on_connection.insert(protocol);
    else
      st.on_connection.erase(protocol);
    st.handlers[protocol] = std::move(handler);
  });
}

Task<Result<StreamPtr>> Swarm::open_stream(const PeerId& peer, std::string_view protocol) {
  auto st = state_;
  auto session = st->session_for(peer);
  if (!session) co_return fail(ErrorKind::Closed, "no connection to " + peer.to_base58());
  const auto there = session->executor();
  // The view is turned into a string of its own before the first suspension, as the caller's text
  // need not last while the stream is negotiated.
  std::string name(protocol);
  std::string what = "opening a stream";
  auto r = co_await detail::run_on(there, st->open_stream(std::move(session), std::move(name)), std::move(what), true);
  co_return r;
}

Task<Result<StreamPtr>> Swarm::open_unnegotiated_stream(const PeerId& peer) {
  auto session = state_->session_for(peer);
  if (!session) co_return fail(ErrorKind::Closed, "no connection to " + peer.to_base58());
  const auto there = session->executor();
  // On the connection's strand already (as request-response's exchanges are), the stream is opened
  // here and now: no coroutine of its own.
  const auto here = co_await asio::this_coro::executor;
  // `session` in this frame keeps the session alive for the call, which takes a plain reference.
  if (here == there) co_return State::open_here(*session);
  std::string what = "opening a stream";
  auto r = co_await detail::run_on(there, State::open_unnegotiated(std::move(session)), std::move(what));
  co_return r;
}

Task<SwarmEvent> Swarm::next_event() {
  // Keeps the queue, which lives in the State, in existence while this waits, even if the Swarm
  // goes.
  auto st = state_;
  co_return co_await st->events.next();
}

std::optional<SwarmEvent> Swarm::poll_event() { return state_->events.poll(); }

EventQueue<SwarmEvent>& Swarm::events() { return state_->events; }

void Swarm::close() {
  state_->run([](State& st) {
    if (!st.closed) st.close_all();
  });
}

Task<void> Swarm::stop() {
  auto st = state_;
  // The result is a list of shared pointers of its own, so rows erased on the strand during the
  // waits below do not disturb the walk. All the sessions were told to close before the first
  // wait, so waiting for them one after another does not delay the closing of the rest.
  auto sessions = co_await detail::run_there(st->ex, State::closing(st));
  for (const auto& session : sessions) co_await session->close_and_wait();
  // Streams that waited for a negotiation slot of these sessions look again and find them closed.
  st->negotiation_slot.notify();
}

}  // namespace p2p
