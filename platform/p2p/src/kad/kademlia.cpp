/*
 * Implements a Kademlia node on top of the swarm: it serves peers' requests from the routing table
 * and the local store, and runs iterative queries of its own. A query starts from the nearest
 * known peers, asks several at once and adds the closer peers they name until the nearest ones
 * have answered. Publishing a record or a provider first runs such a query, then broadcasts to the
 * peers found. Coroutines share one State and keep it alive while they run, so after a wait they
 * test its closed flag before going back to the swarm.
 */
#include "p2p/kad/kademlia.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "p2p/framing.hpp"
#include "runtime/deadline.hpp"

namespace p2p::kad {

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, printed below with three digits and six zeros: 7 ms
  // becomes .007000000Z. The time is UTC.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  std::snprintf(out, sizeof out, "%.*s.%03d000000Z", static_cast<int>(n), buf, static_cast<int>(ms));
  return out;
}

namespace {

// AddProvider is the one request without an answer. State::answer keeps to the same rule by
// returning nullopt for it.
bool expects_response(MessageType t) { return t != MessageType::AddProvider; }

// Ends an outbound exchange as peers expect it to end: our side is closed, and the stream is let go
// once the peer has closed its own. A peer that sends more, or keeps its side open past `limit`, has
// the stream reset. Runs on its own, so the query does not wait for the peer's close.
Task<void> finish_exchange(StreamPtr s, asio::any_io_executor ex, std::chrono::milliseconds limit) {
  // The deadline holds a weak reference, so a pending timer does not keep a finished stream alive.
  std::weak_ptr<yamux::Stream> weak = s;
  Deadline deadline(ex, limit, [weak] {
    if (auto p = weak.lock()) p->reset();
  });
  if (auto closed = co_await s->close_write(); !closed) co_return;
  std::uint8_t extra[1];
  // One byte is enough to tell the peer's close from further data; the data itself is not wanted.
  auto n = co_await s->read_some(extra);
  if (n && *n > 0) s->reset();
}

// What a query or a broadcast waits at for the answers of its requests. Closing Kademlia wakes it:
// the requests in flight may never end (their connections are going too), and a coroutine left
// waiting here would keep itself, its signal and the state alive for ever.
struct Waiting {
  explicit Waiting(const asio::any_io_executor& ex) : signal(ex) {}
  Signal signal;
};

// The state of one iterative query, shared with its requests in flight.
struct Query : Waiting {
  using Waiting::Waiting;
  // A candidate goes from Waiting to InFlight when iterate asks it, and ask then sets it to
  // Succeeded or Failed. It never returns to Waiting, so a query asks each candidate at most once.
  enum class Step { Waiting, InFlight, Succeeded, Failed };
  struct Candidate {
    PeerInfo info;
    Step step = Step::Waiting;
  };
  // Ordered by distance to the target, so a walk from the beginning visits the nearest peers
  // first.
  std::map<Distance, Candidate> candidates;
  // Ids that have been added as candidates. A peer named by several answers is entered once, with
  // the addresses of the first mention.
  std::set<PeerId> seen;
  std::size_t in_flight = 0;
  // Set by the time-out, by an answer that satisfies the query, or when iterate leaves its loop.
  // Later answers then add no more candidates.
  bool stop = false;
};

}  // namespace

// Everything the coroutines work on. It is held by shared_ptr because requests in flight can
// outlast the Kademlia object, and each coroutine takes its own reference at the start.
struct Kademlia::State : std::enable_shared_from_this<Kademlia::State> {
  State(Swarm& s, Config c)
      : swarm(s),
        ex(s.executor()),
        local(s.local_peer_id()),
        config(std::move(c)),
        table(local, config.k),
        store(local, config.store),
        events(ex, config.max_queued_events) {}

  // Used only while `closed` is false: the owner destroys Kademlia before the swarm.
  Swarm& swarm;
  asio::any_io_executor ex;
  PeerId local;
  Config config;
  RoutingTable table;
  MemoryStore store;
  MemberEvents<Event> events;
  std::vector<Multiaddr> external;
  // Open inbound streams by peer, with inbound_total as their sum. An entry is erased when its
  // count reaches zero, so the map does not grow with peers long gone.
  std::map<PeerId, std::size_t> inbound_by_peer;
  std::size_t inbound_total = 0;
  bool closed = false;
  // The queries and broadcasts under way, woken by `close`.
  std::mutex waiting_mutex;
  // Weak, so that being listed here does not prolong a query or broadcast. Expired entries are
  // dropped whenever a new one is tracked.
  std::vector<std::weak_ptr<Waiting>> waiting;

  void track(const std::shared_ptr<Waiting>& w) {
    std::lock_guard lock(waiting_mutex);
    std::erase_if(waiting, [](const std::weak_ptr<Waiting>& x) { return x.expired(); });
    waiting.push_back(w);
  }

  void close() {
    // Set before the waiters are woken, because they test it on waking to decide whether to go on.
    closed = true;
    events.close();
    // The list is taken out under the lock and the signals are sent without it, so nothing woken
    // by them meets a held mutex.
    std::vector<std::weak_ptr<Waiting>> all;
    {
      std::lock_guard lock(waiting_mutex);
      all.swap(waiting);
    }
    for (auto& w : all)
      if (auto p = w.lock()) p->signal.notify();
  }

  RoutingUpdate add_address(const PeerId& peer, const Multiaddr& address) {
    const auto u = table.add_address(peer, address);
    if (u == RoutingUpdate::Added || u == RoutingUpdate::Updated) {
      // A peer new to the table may already be connected, in which case no later event would say
      // so; its state is therefore asked of the swarm.
      if (u == RoutingUpdate::Added) table.set_connected(peer, swarm.is_connected(peer));
      events.push(event::RoutingUpdated{peer, address, u});
    }
    return u;
  }

  std::vector<Multiaddr> own_addresses() const {
    std::vector<Multiaddr> out = swarm.listen_addresses();
    for (const auto& a : external)
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    return out;
  }

  std::vector<PeerInfo> closer_peers(const Bytes& key, const PeerId& requester) const {
    std::vector<PeerInfo> out;
    // One more than k is fetched because the requester may be among them and is left out. With k =
    // 20, 21 entries are read and 20 remain after that skip. Entries without addresses are skipped
    // too, so the answer can hold fewer.
    for (auto& e : table.closest(Key::from_bytes(key), config.k + 1)) {
      if (e.peer == requester || e.addresses.empty()) continue;
      if (out.size() == config.k) break;
      out.push_back(PeerInfo{e.peer, e.addresses,
                             swarm.is_connected(e.peer) ? ConnectionType::Connected : ConnectionType::NotConnected});
    }
    return out;
  }

  void refuse(const PeerId& peer, Error e) { events.push(event::InboundRefused{peer, std::move(e)}); }

  // Answers one inbound request; nullopt for no response. An error refuses the request.
  Result<std::optional<Message>> answer(const PeerId& peer, Message m) {
    // The event is pushed before the request is examined, so a request refused below is reported
    // as well.
    events.push(event::InboundRequest{peer, m.type});
    Message r;
    r.type = m.type;
    r.key = m.key;
    switch (m.type) {
      case MessageType::FindNode:
        r.closer_peers = closer_peers(m.key, peer);
        return r;
      case MessageType::GetValue:
        r.record = store.get(m.key);
        r.closer_peers = closer_peers(m.key, peer);
        return r;
      case MessageType::PutValue: {
        // The record carries its own key, which must be present and equal to the message key, or
        // the value would be filed under a key other than the one requested.
        if (!m.record || m.record->key != m.key)
          return fail(ErrorKind::InvalidData, "PUT_VALUE record does not match its key");
        Record stored = *m.record;
        // Replaces whatever time the sender gave with our own clock. The echo returned below is
        // the message as received, without this change.
        stored.time_received = rfc3339_now();
        if (auto p = store.put(std::move(stored), peer); !p) return std::unexpected(p.error());
        return m;  // the record echoed back confirms it
      }
      case MessageType::GetProviders:
        for (auto& p : store.providers(m.key)) {
          std::vector<Multiaddr> addrs = p.addresses;
          // Our own entry is stored without addresses by start_providing, so the current ones are
          // filled in at the time of asking.
          if (p.provider == local) addrs = own_addresses();
          // Without addresses of its own, a provider gets those in the routing table; if that has
          // none either, it is still listed, with an empty list.
          if (addrs.empty())
            if (const auto* e = table.find(p.provider)) addrs = e->addresses;
          r.provider_peers.push_back(PeerInfo{p.provider, std::move(addrs), ConnectionType::NotConnected});
        }
        r.closer_peers = closer_peers(m.key, peer);
        return r;
      case MessageType::AddProvider:
        for (auto& p : m.provider_peers) {
          // A peer may announce only itself as a provider.
          if (p.id != peer) {
            refuse(peer, Error(ErrorKind::InvalidData,
                               "ADD_PROVIDER for " + p.id.to_base58() + " sent by " + peer.to_base58()));
            continue;
          }
          if (p.addresses.empty()) {
            refuse(peer, Error(ErrorKind::InvalidData, "ADD_PROVIDER without addresses"));
            continue;
          }
          // A provider entry that is rejected is reported as an event and the loop goes on, so one
          // bad entry neither spoils the others nor resets the stream.
          if (auto a = store.add_provider(m.key, ProviderEntry{p.id, p.addresses, {}}, peer); !a)
            refuse(peer, a.error());
        }
        return std::optional<Message>{};
      case MessageType::Ping:
        return r;
    }
    return fail(ErrorKind::InvalidData, "unknown kademlia request");
  }

  Task<void> serve(StreamPtr s, PeerId peer) {
    auto self = shared_from_this();
    if (closed) {
      s->reset();
      co_return;
    }
    // The lookup creates an entry of 0 for a peer not seen before. When the stream is refused by
    // the total limit, that empty entry is removed again below.
    auto& mine = inbound_by_peer[peer];
    if (mine >= config.max_inbound_streams_per_peer || inbound_total >= config.max_inbound_streams) {
      if (mine == 0) inbound_by_peer.erase(peer);
      refuse(peer, Error(ErrorKind::Denied, "too many kademlia streams of " + peer.to_base58()));
      s->reset();
      co_return;
    }
    // Both counts are lowered at the end of this function, so from here on every path must leave
    // through the loop and not by an early return.
    ++mine;
    ++inbound_total;
    // The peer ending its side after its last request is the normal end: ours is closed in turn.
    // Anything else (a refused request, a time-out, too many requests) resets the stream.
    bool ended_by_peer = false;
    for (std::size_t i = 0; i < config.max_requests_per_stream && !closed; ++i) {
      std::weak_ptr<yamux::Stream> weak = s;
      // A new deadline for each request covers the read, the handling and the write of the answer.
      // On expiry it resets the stream, which makes the pending read or write fail.
      Deadline deadline(ex, config.request_timeout, [weak] {
        if (auto p = weak.lock()) p->reset();
      });
      auto body = co_await framing::read_message(*s, config.limits.max_message_size);
      if (closed) break;
      if (!body) {
        // An end of file counts as a normal end only before the deadline, since afterwards it may
        // stem from our own reset.
        ended_by_peer = body.error().kind() == ErrorKind::EndOfFile && !deadline.expired();
        if (body.error().kind() != ErrorKind::EndOfFile && !deadline.expired()) refuse(peer, body.error());
        break;
      }
      auto m = decode(*body, config.limits);
      if (!m) {
        refuse(peer, m.error());
        break;
      }
      auto r = answer(peer, std::move(*m));
      if (!r) {
        refuse(peer, r.error());
        break;
      }
      // No response is due, so the next request is read from the same stream.
      if (!*r) continue;
      if (auto w = co_await framing::write_message(*s, encode(**r)); !w) break;
    }
    bool finished = false;
    if (ended_by_peer && !closed) {
      auto fin = co_await s->close_write();
      finished = fin.has_value();
    }
    if (!finished) s->reset();
    // The peer's last open stream removes its entry.
    if (--inbound_by_peer[peer] == 0) inbound_by_peer.erase(peer);
    --inbound_total;
  }

  Task<Result<std::optional<Message>>> request(PeerId peer, std::vector<Multiaddr> addresses, Message m) {
    auto self = shared_from_this();
    // A closed state must not touch the swarm, which may be destroyed after Kademlia. The test is
    // repeated after the dial and after the stream is opened.
    if (closed) co_return fail(ErrorKind::Closed, "kademlia is closed");
    if (!swarm.is_connected(peer)) {
      // Addresses given by the caller come first; the routing table is asked when there are none.
      // A peer already connected needs neither.
      if (addresses.empty())
        if (const auto* e = table.find(peer)) addresses = e->addresses;
      if (addresses.empty()) co_return fail(ErrorKind::Denied, "no address of " + peer.to_base58());
      // Starts as a failure so that the loop condition holds on entry. At most four addresses are
      // tried, one after another, up to the first success; if all fail, the last error is
      // returned.
      Result<PeerId> dialled = fail(ErrorKind::Other, "no dialable address");
      for (std::size_t i = 0; i < addresses.size() && i < 4 && !dialled; ++i) {
        // An address without a peer id gets the expected one appended, so the dial names the peer
        // that is meant.
        Multiaddr a = addresses[i].peer_id() ? addresses[i] : addresses[i].with(multiaddr_component::P2p{peer});
        dialled = co_await swarm.dial(a);
        if (closed) co_return fail(ErrorKind::Closed, "kademlia is closed");
      }
      if (!dialled) co_return std::unexpected(dialled.error());
    }
    auto stream = co_await swarm.open_stream(peer, config.protocol);
    if (!stream) co_return std::unexpected(stream.error());
    StreamPtr s = *stream;
    if (closed) {
      s->reset();
      co_return fail(ErrorKind::Closed, "kademlia is closed");
    }
    std::weak_ptr<yamux::Stream> weak = s;
    // Started once the stream is open: the time spent dialling and opening it does not count
    // towards request_timeout.
    Deadline deadline(ex, config.request_timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    // On expiry the stream is reset and the pending operation fails with some stream error. This
    // reports it as the time-out it really is.
    auto timed = [&](Error e) {
      return deadline.expired() ? Error(ErrorKind::Timeout, "kademlia request got no answer in time") : e;
    };
    if (auto w = co_await framing::write_message(*s, encode(m)); !w) {
      s->reset();
      co_return std::unexpected(timed(w.error()));
    }
    if (!expects_response(m.type)) {
      asio::co_spawn(ex, finish_exchange(std::move(s), ex, config.request_timeout), asio::detached);
      co_return std::optional<Message>{};
    }
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    if (!body) {
      s->reset();
      co_return std::unexpected(timed(body.error()));
    }
    // Spawned before the answer is decoded, so the stream is closed properly even when the content
    // turns out to be invalid.
    asio::co_spawn(ex, finish_exchange(std::move(s), ex, config.request_timeout), asio::detached);
    auto answer = decode(*body, config.limits);
    if (!answer) co_return std::unexpected(answer.error());
    if (answer->type != m.type) co_return fail(ErrorKind::InvalidData, "kademlia answer of another type");
    co_return std::optional<Message>(std::move(*answer));
  }

  // Runs one iterative query towards `target`. `on_answer` sees every answer and returns true when
  // the query has what it wants.
  using OnAnswer = std::function<bool(const PeerId&, const Message&)>;
  Task<Result<std::vector<PeerId>>> iterate(Key target, Message m, OnAnswer on_answer) {
    auto self = shared_from_this();
    if (closed) co_return fail(ErrorKind::Closed, "kademlia is closed");
    auto q = std::make_shared<Query>(ex);
    track(q);
    auto add = [q, target, this](const PeerInfo& p) {
      // Skips ourselves, peers that could not be dialled for lack of addresses, and peers already
      // entered. The address test comes before the insert, so a peer first named without addresses
      // can still be added by a later answer.
      if (p.id == local || p.addresses.empty() || !q->seen.insert(p.id).second) return;
      q->candidates.emplace(Key::from_peer(p.id).distance(target), Query::Candidate{p, Query::Step::Waiting});
    };
    for (auto& e : table.closest(target, config.k)) add(PeerInfo{e.peer, e.addresses, ConnectionType::NotConnected});
    if (q->candidates.empty()) co_return fail(ErrorKind::Other, "No known peers");
    std::weak_ptr<Query> wq = q;
    // The time-out is no error for the caller: it ends the loop, and the peers that have answered
    // so far are returned.
    Deadline deadline(ex, config.query_timeout, [wq] {
      if (auto p = wq.lock()) {
        p->stop = true;
        p->signal.notify();
      }
    });
    for (;;) {
      if (q->stop || closed) break;
      // The k nearest candidates that have not failed decide what happens next.
      std::size_t considered = 0, succeeded = 0;
      for (auto& [d, c] : q->candidates) {
        // Failed candidates take no place among the k, so a farther one moves up. With k = 2 and
        // the three nearest being failed, succeeded and waiting, the second and third are
        // considered and the third is asked.
        if (c.step == Query::Step::Failed) continue;
        if (considered++ == config.k) break;
        if (c.step == Query::Step::Succeeded) ++succeeded;
        // At most alpha requests run at once. The walk still goes on when that limit is reached,
        // because succeeded has to be counted over all k.
        if (c.step != Query::Step::Waiting || q->in_flight >= config.alpha) continue;
        // Marked before the request is spawned, so that the next pass neither asks this peer again
        // nor exceeds alpha.
        c.step = Query::Step::InFlight;
        ++q->in_flight;
        const Distance key = d;
        asio::co_spawn(ex, ask(q, key, c.info, m, add, on_answer), asio::detached);
      }
      if (q->in_flight == 0) break;  // every near candidate answered or failed
      // The k nearest have all answered. Requests still in flight belong to farther peers and are
      // not waited for.
      if (succeeded == config.k) break;
      // Woken by an answer or failure in ask, by the deadline or by close. Each wake-up repeats
      // the walk, as new candidates may now be nearer.
      co_await q->signal.wait();
    }
    q->stop = true;
    if (closed) co_return fail(ErrorKind::Closed, "kademlia is closed");
    std::vector<PeerId> out;
    // Peers that answered, nearest first and at most k. Those still in flight or failed are left
    // out.
    for (auto& [d, c] : q->candidates)
      if (c.step == Query::Step::Succeeded && out.size() < config.k) out.push_back(c.info.id);
    co_return out;
  }

  // Asks one candidate, records the outcome and wakes iterate. It holds the query by shared_ptr,
  // since iterate may have returned before the answer comes.
  template <class Add>
  Task<void> ask(std::shared_ptr<Query> q, Distance key, PeerInfo peer, Message m, Add add, OnAnswer on_answer) {
    auto self = shared_from_this();
    std::vector<Multiaddr> addrs = peer.addresses;
    auto r = co_await request(peer.id, std::move(addrs), std::move(m));
    // Lowered before any return, for success and failure alike; iterate ends when this count is
    // zero after a pass.
    --q->in_flight;
    auto it = q->candidates.find(key);
    if (closed || it == q->candidates.end()) co_return;
    if (!r || !*r) {
      it->second.step = Query::Step::Failed;
    } else {
      it->second.step = Query::Step::Succeeded;
      // An answer proves the peer reachable, so it goes into the routing table even when the query
      // has already stopped.
      if (!peer.addresses.empty()) add_address(peer.id, peer.addresses.front());
      if (!q->stop) {
        for (const auto& p : (*r)->closer_peers) add(p);
        if (on_answer && on_answer(peer.id, **r)) q->stop = true;
      }
    }
    q->signal.notify();
  }

  // The state of one broadcast: pending counts the requests not yet ended, ok those that were
  // accepted.
  struct Fan : Waiting {
    using Waiting::Waiting;
    std::size_t pending = 0, ok = 0;
  };

  Task<void> send_one(std::shared_ptr<Fan> f, PeerId peer, Message msg, bool echo) {
    auto self = shared_from_this();
    // Left empty so that request uses an existing connection or the addresses in the routing
    // table.
    std::vector<Multiaddr> none;
    auto r = co_await request(peer, std::move(none), msg);
    // With echo, a peer counts only if it returned a record with the same value; otherwise a
    // request that ended without error is enough.
    if (r && (!echo || (*r && (**r).record && msg.record && (**r).record->value == msg.record->value))) ++f->ok;
    --f->pending;
    f->signal.notify();
  }

  // Sends `m` to every peer of `peers` at once; counts the ones that accepted.
  Task<std::size_t> broadcast(std::vector<PeerId> peers, Message m, bool check_echo) {
    auto self = shared_from_this();
    auto fan = std::make_shared<Fan>(ex);
    track(fan);
    for (const auto& p : peers) {
      ++fan->pending;
      asio::co_spawn(ex, send_one(fan, p, m, check_echo), asio::detached);
    }
    while (fan->pending > 0 && !closed) co_await fan->signal.wait();
    // If closing cut the wait short, this is the count reached so far.
    co_return fan->ok;
  }
};

Kademlia::Kademlia(Swarm& swarm, Config config) : state_(std::make_shared<State>(swarm, std::move(config))) {
  // The handler stored in the swarm holds the state weakly, so it does not keep it alive after
  // this object is gone; streams arriving then are reset.
  std::weak_ptr<State> weak = state_;
  swarm.handle(state_->config.protocol, [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st) {
      s->reset();
      co_return;
    }
    co_await st->serve(std::move(s), std::move(peer));
  });
}

Kademlia::~Kademlia() { state_->close(); }

const Config& Kademlia::config() const { return state_->config; }
RoutingUpdate Kademlia::add_address(const PeerId& peer, const Multiaddr& address) {
  // The peer is given separately, so a trailing peer id is stripped and the same address with and
  // without it is stored alike.
  return state_->add_address(peer, address.without_peer_id());
}
void Kademlia::remove_peer(const PeerId& peer) { state_->table.remove_peer(peer); }
const RoutingTable& Kademlia::routing_table() const { return state_->table; }
MemoryStore& Kademlia::store() { return state_->store; }
void Kademlia::add_external_address(const Multiaddr& address) {
  if (std::find(state_->external.begin(), state_->external.end(), address) == state_->external.end())
    state_->external.push_back(address);
}

Task<Result<std::vector<PeerId>>> Kademlia::bootstrap() {
  auto st = state_;
  if (st->table.size() == 0) co_return fail(ErrorKind::Other, "No known peers");
  // Named values rather than temporaries inside co_await expressions (g++ 12 destroys some twice).
  const Key target = Key::from_peer(st->local);
  // Looks up our own id: the answers bring in the peers nearest to us, and ask adds those that
  // respond to the routing table.
  Message m{MessageType::FindNode, st->local.bytes(), {}, {}, {}};
  State::OnAnswer none;
  auto r = co_await st->iterate(target, std::move(m), std::move(none));
  co_return r;
}

Task<Result<std::vector<PeerId>>> Kademlia::get_closest_peers(Bytes key) {
  auto st = state_;
  const Key target = Key::from_bytes(key);
  Message m{MessageType::FindNode, std::move(key), {}, {}, {}};
  State::OnAnswer none;
  auto r = co_await st->iterate(target, std::move(m), std::move(none));
  co_return r;
}

Task<Result<ProvidersResult>> Kademlia::get_providers(Bytes key, std::size_t enough) {
  auto st = state_;
  // Shared with the callback, copies of which live on in requests that may outlast this coroutine.
  auto found = std::make_shared<ProvidersResult>();
  auto known = std::make_shared<std::set<PeerId>>();
  for (auto& p : st->store.providers(key)) {
    auto addrs = p.provider == st->local ? st->own_addresses() : p.addresses;
    if (known->insert(p.provider).second)
      found->providers.push_back(PeerInfo{p.provider, addrs, ConnectionType::NotConnected});
  }
  // Enough local providers answer the call without any network traffic. An enough of 0 means no
  // limit, and the query then runs to its end.
  if (enough > 0 && found->providers.size() >= enough) co_return *found;
  const Key target = Key::from_bytes(key);
  Message m{MessageType::GetProviders, key, {}, {}, {}};
  State::OnAnswer collect = [found, known, enough](const PeerId&, const Message& a) {
    for (const auto& p : a.provider_peers)
      if (known->insert(p.id).second) found->providers.push_back(p);
    // With enough = 3 and one provider known locally, an answer naming two new ones makes three
    // and stops the query.
    return enough > 0 && found->providers.size() >= enough;
  };
  auto r = co_await st->iterate(target, std::move(m), std::move(collect));
  // A failed query is an error only when nothing was found; otherwise the providers are returned
  // with closest_peers left empty.
  if (!r && found->providers.empty()) co_return std::unexpected(r.error());
  if (r) found->closest_peers = std::move(*r);
  co_return *found;
}

Task<Result<std::size_t>> Kademlia::start_providing(Bytes key) {
  auto st = state_;
  ProviderEntry self_entry{st->local, {}, {}};
  // Recorded locally first, so we answer as a provider even if the announcement below fails.
  if (auto a = st->store.add_provider(key, std::move(self_entry), st->local); !a) co_return std::unexpected(a.error());
  auto closest = co_await get_closest_peers(key);
  if (!closest) co_return std::unexpected(closest.error());
  Message m{MessageType::AddProvider, key, {}, {}, {}};
  m.provider_peers.push_back(PeerInfo{st->local, st->own_addresses(), ConnectionType::Connected});
  // No answer exists to check, so the result counts the peers to which the announcement was
  // written.
  auto n = co_await st->broadcast(std::move(*closest), std::move(m), false);
  co_return n;
}

Task<Result<Record>> Kademlia::get_record(Bytes key) {
  auto st = state_;
  if (auto r = st->store.get(key)) co_return *r;
  auto found = std::make_shared<std::optional<Record>>();
  const Key target = Key::from_bytes(key);
  Message m{MessageType::GetValue, key, {}, {}, {}};
  State::OnAnswer take = [found, key](const PeerId&, const Message& a) {
    // A record under another key is ignored and the query goes on. The first one that matches ends
    // it; values from different peers are not compared.
    if (!a.record || a.record->key != key) return false;
    *found = a.record;
    return true;
  };
  auto r = co_await st->iterate(target, std::move(m), std::move(take));
  // A record found takes precedence over the outcome of the query itself.
  if (*found) co_return **found;
  if (!r) co_return std::unexpected(r.error());
  co_return fail(ErrorKind::Other, "record not found");
}

Task<Result<std::size_t>> Kademlia::put_record(Record record) {
  auto st = state_;
  record.time_received = rfc3339_now();
  // The local store decides first: a record it rejects is not sent to anyone.
  if (auto p = st->store.put(record, st->local); !p) co_return std::unexpected(p.error());
  auto closest = co_await get_closest_peers(record.key);
  if (!closest) co_return std::unexpected(closest.error());
  Message m{MessageType::PutValue, record.key, record, {}, {}};
  // Counts the peers that echoed the value. The local copy is not included, so 0 is possible on
  // success.
  auto n = co_await st->broadcast(std::move(*closest), std::move(m), true);
  co_return n;
}

Task<Result<std::optional<Message>>> Kademlia::request(const PeerId& peer, std::vector<Multiaddr> addresses,
                                                       Message m) {
  return state_->request(peer, std::move(addresses), std::move(m));
}

void Kademlia::on_swarm_event(const SwarmEvent& e) {
  if (const auto* c = std::get_if<swarm_event::ConnectionEstablished>(&e)) state_->table.set_connected(c->peer, true);
  if (const auto* c = std::get_if<swarm_event::ConnectionClosed>(&e))
    if (c->num_established == 0) state_->table.set_connected(c->peer, false);
}

std::optional<Event> Kademlia::poll_event() { return state_->events.poll(); }
Task<std::optional<Event>> Kademlia::next_event() {
  auto st = state_;  // the queue outlives a wait that the owner's destruction interrupts
  co_return co_await st->events.next();
}

}  // namespace p2p::kad
