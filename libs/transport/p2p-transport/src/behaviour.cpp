/*
 * Joins the protocols that run on one swarm into a single queue of network events for the
 * transport task. Outgoing calls start a coroutine and return without waiting; what comes of a
 * request or a tracked query arrives later as an event with the id the call returned. Inbound
 * requests go the other way: a handler waits on a slot that is filled through a `ResponseChannel`.
 * The coroutines share `Shared` and the queue by shared pointer, and after a wait they read
 * `alive` before they touch the behaviour, which may be gone by then. Events enter the queue
 * through `Shared::queue`, which settles what may be dropped.
 */
#include "p2p_transport/behaviour.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "exchange_starts.hpp"
#include "p2p/timeout_list.hpp"
#include "runtime/log.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/select.hpp"

namespace p2p_transport::behaviour {

namespace asio = boost::asio;
using p2p::Multiaddr;
using p2p::PeerId;

std::string query_id_debug(QueryId id) { return fmt::format("QueryId({})", id); }

namespace rr {

// The error's kind picks the text. Only the default case looks at the cause, by its opening words,
// so it depends on how that cause is worded: "no connection to X" counts as a failed dial, while
// any other cause counts as a connection lost on the way.
std::string outbound_failure_text(const p2p::Error& error) {
  switch (error.kind()) {
    case p2p::ErrorKind::Timeout:
      return "Timeout while waiting for a response";
    case p2p::ErrorKind::Unsupported:
      return "The remote supports none of the requested protocols";
    case p2p::ErrorKind::Handshake:
    case p2p::ErrorKind::PeerIdMismatch:
    case p2p::ErrorKind::Denied:
      return "Failed to dial the requested peer";
    default:
      // No connection to the peer when the request was to go out: it could not be dialled.
      if (error.cause().starts_with("no connection to ")) return "Failed to dial the requested peer";
      return "Connection was closed before a response was received";
  }
}

std::string debug(const InboundFailure& e) {
  return fmt::format("InboundFailure {{ peer: {}, request_id: {}, error: {} }}", e.peer.to_base58(), e.id,
                     e.error.display());
}

std::string debug(const ResponseSent& e) {
  return fmt::format("ResponseSent {{ peer: {}, request_id: {} }}", e.peer.to_base58(), e.id);
}

}  // namespace rr

// A channel dropped without an answer closes its slot and wakes the waiting handler, which then
// fails at once instead of running to its time limit. After `send` or a move the slot pointer is
// null and nothing happens. The signal is raised outside the lock so that the woken side does not
// run into it.
ResponseChannel::~ResponseChannel() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->value) return;
    slot_->closed = true;
  }
  slot_->signal.notify();
}

// Uses the channel up: the slot is moved out, so a second call returns false and the destructor
// finds nothing to close. It also returns false when the time limit closed the slot first; the
// answer is then discarded.
bool ResponseChannel::send(Bytes response) && {
  auto slot = std::move(slot_);
  if (!slot) return false;
  {
    std::lock_guard lock(slot->mutex);
    if (slot->closed) return false;
    slot->value = std::move(response);
  }
  slot->signal.notify();
  return true;
}

namespace {

// What completes something the transport waits for: the outcome of its own requests, queries and
// relayed listening, and every change of its connections (a dial in progress ends with one). These
// are bounded by what the transport started and are never dropped. The rest comes on peers'
// initiative (their requests, Identify, Kademlia and relay reports) and is refused when the queue is
// full: a refused inbound request loses its response channel, which resets its stream, so the peer
// learns that it was not taken.
bool must_keep(const NetworkEvent& e) {
  // Swarm events carry the connection changes, so they are kept before the composed events are
  // looked at. `queue` relies on this when it logs a refused event.
  if (std::holds_alternative<p2p::SwarmEvent>(e)) return true;
  const auto& c = std::get<ComposedEvent>(e);
  // Of the request-response events, the outcomes of our own requests; what happened to a peer's
  // request (taken, answered, failed) is the peer's.
  if (auto* t = std::get_if<TransportEvent>(&c))
    return std::holds_alternative<rr::Response<codec::TransportValueResponse>>(*t) ||
           std::holds_alternative<rr::OutboundFailure>(*t);
  if (auto* d = std::get_if<DiscoverEvent>(&c))
    return std::holds_alternative<rr::Response<codec::DiscoverValueResponse>>(*d) ||
           std::holds_alternative<rr::OutboundFailure>(*d);
  // Written as an exclusion: the outcomes of queries are kept, and so is a Kademlia event kind
  // added later unless it is named here.
  if (auto* k = std::get_if<KadEvent>(&c))
    return !std::holds_alternative<kad_event::RoutingUpdated>(*k) && !std::holds_alternative<kad_event::Other>(*k);
  // `listen` has already returned success for a relayed address when this failure arrives, so
  // losing the event would leave the task believing that it listens.
  return std::holds_alternative<RelayListenFailed>(c);
}

// For the log line of a dropped event.
std::string dropped_text(const ComposedEvent& c) {
  if (auto* t = std::get_if<TransportEvent>(&c))
    if (auto* in = std::get_if<rr::InboundRequest<codec::TransportValueRequest>>(t))
      return "an inbound request on /transport-message/1 from peer " + in->peer.to_base58();
  if (auto* d = std::get_if<DiscoverEvent>(&c))
    if (auto* in = std::get_if<rr::InboundRequest<codec::DiscoverValueRequest>>(d))
      return "an inbound request on /discover-message/1 from peer " + in->peer.to_base58();
  // The numbers are positions in the `ComposedEvent` variant, so reordering its alternatives means
  // changing them here. Cases 3 and 4 are reached by request-response events that are not inbound
  // requests, such as a sent response.
  switch (c.index()) {
    case 3:
    case 4:
      return "a report of a peer's request";
    case 0:
      return "an Identify report";
    case 1:
    case 2:
      return "a relay report";
    default:
      return "a Kademlia report";
  }
}

// The shortest time between two warnings about dropped events; drops in between are only counted.
constexpr std::chrono::seconds kDropLogInterval{10};

}  // namespace

// Read and counted on the connections' strands as well as the swarm's.
struct ComposedBehaviour::Shared {
  // Cleared first in the destructor. Coroutines own `Shared` jointly, so they can still read this
  // flag once the behaviour is gone, and must do so before using their `self` pointer.
  std::atomic<bool> alive = true;
  // Dropped when the behaviour goes: ends the swarm loop's wait.
  std::optional<runtime::mpsc::Sender<int>> stop;
  // Ids of inbound requests, counted per protocol from 1. They are atomic because handlers on
  // different connections' strands draw from them at the same time.
  std::atomic<RequestId> next_inbound_transport = 1;
  std::atomic<RequestId> next_inbound_discover = 1;
  // The time limits of the task's answers to inbound requests (on the swarm's strand).
  std::shared_ptr<p2p::detail::TimeoutList> answer_limits;
  // Called for each refused event, logged or not, on the thread that queued it and without
  // `drop_mutex` held.
  std::function<void()> on_dropped;
  // Set at construction, then only read (Options::take_transport_request).
  std::function<void(const PeerId&, codec::TransportValueRequest, ResponseChannel)> take_transport_request;
  // Guards the two fields below, which belong together: the time of the next allowed warning and
  // the drops counted until then.
  std::mutex drop_mutex;
  std::chrono::steady_clock::time_point next_drop_log{};
  std::uint64_t drops_not_logged = 0;

  // Any thread.
  void queue(p2p::EventQueue<NetworkEvent>& events, NetworkEvent e) {
    if (must_keep(e)) {
      events.push_kept(std::move(e));
      return;
    }
    // A refused event comes back and lives until this function returns. Its destruction then
    // closes the response channel of an inbound request, which ends the wait of that request's
    // handler.
    auto refused = events.offer(std::move(e));
    if (!refused) return;
    if (on_dropped) on_dropped();
    std::uint64_t before = 0;
    {
      std::lock_guard lock(drop_mutex);
      const auto now = std::chrono::steady_clock::now();
      if (now < next_drop_log) {
        ++drops_not_logged;
        return;
      }
      // Drops at 0 s, 3 s, 4 s and 12 s give two warnings: the first at once, with the next
      // allowed from 10 s; the second and third are counted; the fourth reports "and 2 more" and
      // sets the count back to 0.
      next_drop_log = now + kDropLogInterval;
      before = std::exchange(drops_not_logged, 0);
    }
    // Logged after the lock is released, so other threads that drop events do not wait for the
    // log. The `std::get` below cannot fail, because swarm events are kept and never come back as
    // refused.
    runtime::log::get("p2p_transport::p2p")
        ->warn("Network event queue is full ({} events): dropped {}{}", events.size(),
               dropped_text(std::get<ComposedEvent>(*refused)),
               before ? fmt::format(", and {} more since the last report", before) : std::string());
  }
};

namespace {

// The request-response codec's own lines.
const std::shared_ptr<spdlog::logger>& codec_log() {
  // The static reference looks the logger up on first use only; later calls just read it.
  static const auto& logger = runtime::log::lasting("p2p_transport::codec");
  return logger;
}

// The transport task's lines (see state.hpp).
const std::shared_ptr<spdlog::logger>& task_log() {
  static const auto& logger = runtime::log::lasting("p2p_transport::p2p");
  return logger;
}

// Waits for the task's answer to one inbound request, at most `limit` (a limit of `limits`: an
// answer in time costs no timer of its own).
p2p::Task<p2p::Result<Bytes>> await_answer(std::shared_ptr<ResponseChannel::Slot> slot,
                                           std::shared_ptr<p2p::detail::TimeoutList> limits,
                                           std::chrono::milliseconds limit) {
  {
    // Answered as it was taken: no time limit to keep.
    std::lock_guard lock(slot->mutex);
    if (slot->value) co_return std::move(*slot->value);
  }
  // Runs on the swarm's strand while the waiting handler may be on a connection's, hence the
  // mutex. An answer already in the slot wins; otherwise the slot is closed, and a later `send`
  // returns false.
  std::function<void()> expire = [slot] {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->value) return;
      slot->closed = true;
    }
    slot->signal.notify();
  };
  const p2p::detail::TimeoutList::Limit deadline(std::move(limits), limit, std::move(expire));
  // The slot is read again after each wake-up, as the signal itself does not say what happened. At
  // most one of `value` and `closed` gets set, since whoever writes one checks the other under the
  // same lock. The lock is let go before the wait, or `send` could never take it.
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->value) co_return std::move(*slot->value);
      if (slot->closed) co_return p2p::fail(p2p::ErrorKind::Closed, "no response for the inbound request");
    }
    co_await slot->signal.wait();
  }
}

std::vector<PeerId> ids_of(const std::vector<p2p::kad::PeerInfo>& infos) {
  std::vector<PeerId> out;
  for (auto& i : infos) out.push_back(i.id);
  return out;
}

// Turns a Kademlia event into text for `kad_event::Other`. The last branch treats what is left as
// `RoutingUpdated`, so a new event kind needs a branch of its own here.
std::string swarm_free_debug(const p2p::kad::Event& e) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, p2p::kad::event::InboundRequest>)
          return fmt::format("InboundRequest {{ peer: {} }}", x.peer.to_base58());
        else if constexpr (std::is_same_v<X, p2p::kad::event::InboundRefused>)
          return fmt::format("InboundRefused {{ peer: {}, error: {} }}", x.peer.to_base58(), x.error.display());
        else
          return fmt::format("RoutingUpdated {{ peer: {} }}", x.peer.to_base58());
      },
      e);
}

// True when the address leads through a relay. `listen` uses it to choose between the swarm and
// the relay client.
bool is_circuit(const Multiaddr& a) {
  for (auto& c : a.components())
    if (std::holds_alternative<p2p::multiaddr_component::P2pCircuit>(c)) return true;
  return false;
}

}  // namespace

// The swarm comes first because the protocol members and the answer limits are built on it, and
// the loops start last because they use those members. The loops keep a raw pointer to the
// behaviour, so it is created on the heap and must stay at that address.
std::unique_ptr<ComposedBehaviour> ComposedBehaviour::make(const asio::any_io_executor& ex, p2p::identity::Keypair key,
                                                           Options o) {
  std::unique_ptr<ComposedBehaviour> b(new ComposedBehaviour());
  b->shared_ = std::make_shared<Shared>();
  b->shared_->on_dropped = std::move(o.on_dropped_event);
  b->shared_->take_transport_request = std::move(o.take_transport_request);
  b->swarm_ = std::make_shared<p2p::Swarm>(ex, std::move(key), o.swarm);
  b->shared_->answer_limits = std::make_shared<p2p::detail::TimeoutList>(b->swarm_->executor());
  b->starts_ = std::make_unique<ExchangeStarts>();
  b->events_ = std::make_shared<p2p::EventQueue<NetworkEvent>>(o.max_queued_events);
  // Mode by mode: a listening node relays for others, a relay-mode node listens through a relay,
  // and a dialer takes no part in relaying (it neither accepts nor offers either relay protocol).
  if (std::holds_alternative<ConnectionMode::Direct>(o.mode.value))
    b->relay_server_ = std::make_unique<p2p::relay::Server>(*b->swarm_, o.relay);
  else if (o.mode.is_relay())
    b->relay_client_ = std::make_unique<p2p::relay::Client>(*b->swarm_);
  b->identify_ =
      std::make_unique<p2p::identify::Identify>(*b->swarm_, p2p::identify::Config{.agent_version = o.agent_version});
  auto tcfg = codec::transport_protocol();
  auto dcfg = codec::discover_protocol();
  tcfg.request_timeout = dcfg.request_timeout = o.request_timeout;
  tcfg.keep_alive = dcfg.keep_alive = o.connection_keep_alive;
  // The inbound handlers only decode, count and queue: they are asked where the stream is served.
  tcfg.handler_on_connection = dcfg.handler_on_connection = true;
  tcfg.on_unread_request = b->unread_request_observer<TransportEvent>();
  dcfg.on_unread_request = b->unread_request_observer<DiscoverEvent>();
  b->transport_rr_ = std::make_unique<p2p::request_response::RequestResponse>(
      *b->swarm_, tcfg,
      b->inbound_handler<codec::TransportValueRequest, codec::TransportValueResponse, TransportEvent>(
          [](core::SharedBytes body) -> p2p::Result<codec::TransportValueRequest> {
            // The body is the message itself, so this decoding cannot fail; on the discover
            // protocol a malformed body ends as an `InboundFailure`.
            return codec::TransportValueRequest{std::move(body)};
          }),
      p2p::request_response::shared_requests);
  b->discover_rr_ = std::make_unique<p2p::request_response::RequestResponse>(
      *b->swarm_, dcfg,
      b->inbound_handler<codec::DiscoverValueRequest, codec::DiscoverValueResponse, DiscoverEvent>(
          [](core::SharedBytes body) { return codec::decode_discover_request(body); }),
      p2p::request_response::shared_requests);
  b->kad_ = std::make_unique<p2p::kad::Kademlia>(*b->swarm_, o.kad);
  // An enabled allow list starts out empty and is filled one peer at a time through `allow_peer`.
  if (o.whitelist_enabled) b->swarm_->set_allow_list(std::set<PeerId>{});
  b->start_loops();
  return b;
}

// Makes the handler for one inbound protocol: it numbers the request, decodes it, passes it on
// with a `ResponseChannel`, and waits on the slot it shares with that channel. It captures the
// queue and the shared state instead of `this`, since it runs on the connections' strands.
template <class Req, class Resp, class Event>
p2p::request_response::SharedHandler ComposedBehaviour::inbound_handler(
    std::function<p2p::Result<Req>(core::SharedBytes)> decode) {
  const bool transport = std::is_same_v<Event, TransportEvent>;
  return [events = events_, shared = shared_, decode = std::move(decode), transport](
             const PeerId& peer, core::SharedBytes body) -> p2p::Task<p2p::Result<Bytes>> {
    // Drawn before decoding, so that a request that fails to decode has an id to be reported
    // under. The later events about the same request repeat it.
    const RequestId id = (transport ? shared->next_inbound_transport : shared->next_inbound_discover)++;
    auto request = decode(std::move(body));
    if (!request) {
      shared->queue(*events, ComposedEvent{Event{rr::InboundFailure{peer, id, request.error()}}});
      co_return std::unexpected(request.error());
    }
    // Once the destructor has emptied the queue nobody reads it again, so a request queued now
    // would wait for its full time limit without an answer.
    if (!shared->alive) co_return p2p::fail(p2p::ErrorKind::Closed, "transport closed");
    auto slot = std::make_shared<ResponseChannel::Slot>();
    if constexpr (std::is_same_v<Event, TransportEvent>) {
      // With this callback set, transport requests skip the queue and no `InboundRequest` event is
      // made for them. The callback may answer before it returns; `await_answer` checks for that
      // before it sets a time limit.
      if (shared->take_transport_request)
        shared->take_transport_request(peer, std::move(*request), ResponseChannel(slot));
      else
        shared->queue(
            *events,
            ComposedEvent{Event{rr::InboundRequest<Req>{peer, id, std::move(*request), ResponseChannel(slot)}}});
    } else {
      shared->queue(
          *events, ComposedEvent{Event{rr::InboundRequest<Req>{peer, id, std::move(*request), ResponseChannel(slot)}}});
    }
    auto answer = co_await await_answer(slot, shared->answer_limits, codec::transport_protocol().request_timeout);
    // A sent response only makes a DEBUG line of the task: it is not queued when none is written.
    if (answer) {
      if (task_log()->should_log(spdlog::level::debug))
        shared->queue(*events, ComposedEvent{Event{rr::ResponseSent{peer, id}}});
    } else if (shared->alive)
      shared->queue(*events, ComposedEvent{Event{rr::InboundFailure{peer, id, answer.error()}}});
    co_return answer;
  };
}

// Covers requests that fail before the handler is asked. It draws from the same counter as the
// handler: if the second of three transport requests cannot be read, the ids are still 1, 2 and 3,
// with the failure reported as 2.
template <class Event>
std::function<void(const PeerId&, const p2p::Error&)> ComposedBehaviour::unread_request_observer() {
  const bool transport = std::is_same_v<Event, TransportEvent>;
  return [events = events_, shared = shared_, transport](const PeerId& peer, const p2p::Error& failure) {
    // An empty message is a failure on both protocols; only the transport protocol reports it.
    if (transport && failure.kind() == p2p::ErrorKind::EndOfFile && failure.cause() == "Received empty request")
      codec_log()->error("Received empty request");
    if (!shared->alive) return;
    const RequestId id = (transport ? shared->next_inbound_transport : shared->next_inbound_discover)++;
    shared->queue(*events, ComposedEvent{Event{rr::InboundFailure{peer, id, failure}}});
  };
}

void ComposedBehaviour::push(NetworkEvent e) { shared_->queue(*events_, std::move(e)); }

// Starts one loop for each source of events, on the swarm's executor. The lambdas capture nothing
// and take their state as parameters, which are kept in the coroutine's frame; captures would be
// lost with the temporary lambda at the end of the statement.
void ComposedBehaviour::start_loops() {
  const auto ex = swarm_->executor();
  auto shared = shared_;
  auto events = events_;
  // Swarm events reach every member first, then the task.
  auto [stop_tx, stop_rx] = runtime::mpsc::channel<int>(1);
  shared->stop = std::move(stop_tx);
  asio::co_spawn(
      ex,
      [](ComposedBehaviour* self, std::shared_ptr<p2p::Swarm> swarm, runtime::mpsc::Receiver<int> stop,
         std::shared_ptr<Shared> shared, std::shared_ptr<p2p::EventQueue<NetworkEvent>> events) -> p2p::Task<void> {
        for (;;) {
          // This loop owns a share of the swarm, so the end of the behaviour alone would not wake
          // it while the network is quiet. The destructor drops the sender of `stop`, which makes
          // the first alternative ready.
          auto next = co_await runtime::select(stop, swarm->events());
          if (next.index() == 0 || !shared->alive) co_return;
          auto e = std::move(std::get<1>(next));
          if (self->relay_server_) self->relay_server_->on_swarm_event(e);
          if (self->relay_client_) self->relay_client_->on_swarm_event(e);
          self->identify_->on_swarm_event(e);
          self->kad_->on_swarm_event(e);
          // The event may be moved only here, after the members above have read it.
          shared->queue(*events, NetworkEvent{std::move(e)});
        }
      }(this, swarm_, std::move(stop_rx), shared, events),
      asio::detached);
  asio::co_spawn(
      ex,
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared,
         std::shared_ptr<p2p::EventQueue<NetworkEvent>> events) -> p2p::Task<void> {
        for (;;) {
          auto e = co_await self->identify_->next_event();
          if (!e || !shared->alive) co_return;
          shared->queue(*events, ComposedEvent{std::make_unique<p2p::identify::Event>(std::move(*e))});
        }
      }(this, shared, events),
      asio::detached);
  asio::co_spawn(
      ex,
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared,
         std::shared_ptr<p2p::EventQueue<NetworkEvent>> events) -> p2p::Task<void> {
        for (;;) {
          auto e = co_await self->kad_->next_event();
          if (!e || !shared->alive) co_return;
          if (auto* u = std::get_if<p2p::kad::event::RoutingUpdated>(&*e)) {
            std::vector<Multiaddr> addresses;
            // The update names only the peer, so its addresses are read from the table now. The
            // list stays empty if the peer has left the table in the meantime.
            if (auto* entry = self->kad_->routing_table().find(u->peer)) addresses = entry->addresses;
            shared->queue(*events, ComposedEvent{KadEvent{kad_event::RoutingUpdated{u->peer, std::move(addresses)}}});
          } else {
            shared->queue(*events, ComposedEvent{KadEvent{kad_event::Other{swarm_free_debug(*e)}}});
          }
        }
      }(this, shared, events),
      asio::detached);
  // At most one of the two relay loops runs, because `make` creates a server in direct mode, a
  // client in relay mode and neither for a dialer.
  if (relay_server_)
    asio::co_spawn(
        ex,
        [](ComposedBehaviour* self, std::shared_ptr<Shared> shared,
           std::shared_ptr<p2p::EventQueue<NetworkEvent>> events) -> p2p::Task<void> {
          for (;;) {
            auto e = co_await self->relay_server_->next_event();
            if (!e || !shared->alive) co_return;
            shared->queue(*events, ComposedEvent{std::move(*e)});
          }
        }(this, shared, events),
        asio::detached);
  if (relay_client_)
    asio::co_spawn(
        ex,
        [](ComposedBehaviour* self, std::shared_ptr<Shared> shared,
           std::shared_ptr<p2p::EventQueue<NetworkEvent>> events) -> p2p::Task<void> {
          for (;;) {
            auto e = co_await self->relay_client_->next_event();
            if (!e || !shared->alive) co_return;
            // Peers learn our relayed address as soon as the relay holds it.
            if (auto* a = std::get_if<p2p::relay::client_event::ReservationAccepted>(&*e); a && !a->renewal)
              self->identify_->push_to_connected();
            shared->queue(*events, ComposedEvent{std::move(*e)});
          }
        }(this, shared, events),
        asio::detached);
}

ComposedBehaviour::~ComposedBehaviour() {
  if (shared_) {
    // Must come before everything else here: the steps below wake coroutines, and these have to
    // find the flag cleared when they resume.
    shared_->alive = false;
    shared_->stop.reset();
  }
  // Inbound requests nobody will take: their exchanges end now ("no response for the inbound
  // request") instead of waiting for their deadline with the swarm's state in hand.
  if (events_)
    while (events_->poll()) {
    }
  // The members were built on a reference to the swarm, so they go before it. Running exchanges
  // may still hold the swarm, which is why it is closed explicitly at the end and not just
  // released.
  relay_client_.reset();
  relay_server_.reset();
  kad_.reset();
  identify_.reset();
  transport_rr_.reset();
  discover_rr_.reset();
  if (swarm_) swarm_->close();
}

// An outbound exchange starts on the strand of the connection to the peer, where it runs to its end:
// the swarm's strand only starts it. The exchange's task holds what it needs, so the behaviour may go
// before it starts.
asio::any_io_executor ComposedBehaviour::exchange_executor(const PeerId& peer) const {
  // Without a connection to the peer there is no strand of its own to use, so the swarm's executor
  // takes the exchange.
  auto there = swarm_->connection_executor(peer);
  return there ? std::move(*there) : swarm_->executor();
}

// Returns the id without waiting for the exchange, which later queues one event with that id: a
// `Response` or an `OutboundFailure`. If the behaviour has gone by then, there is no event. Both
// protocols share `next_request_`, so an id is not used twice between them.
RequestId ComposedBehaviour::send_transport_request(const PeerId& peer, core::SharedBytes payload) {
  const RequestId id = next_request_++;
  starts_->start(
      exchange_executor(peer),
      [](p2p::Task<p2p::Result<Bytes>> exchange, std::shared_ptr<p2p::Swarm> keep, std::shared_ptr<Shared> shared,
         std::shared_ptr<p2p::EventQueue<NetworkEvent>> events, PeerId peer, RequestId id) -> p2p::Task<void> {
        (void)keep;  // the exchange uses the swarm until it ends
        auto r = co_await std::move(exchange);
        if (!shared->alive) co_return;
        if (!r && r.error().kind() == p2p::ErrorKind::EndOfFile && r.error().cause() == "Received empty response")
          codec_log()->error("Received empty response");
        if (!r) {
          shared->queue(*events, ComposedEvent{TransportEvent{rr::OutboundFailure{peer, id, r.error()}}});
          co_return;
        }
        // A reply that does not decode as an acknowledgement is reported as a failure, so the
        // message is not taken for delivered.
        auto ack = codec::decode_ack(*r);
        if (!ack) {
          shared->queue(*events, ComposedEvent{TransportEvent{rr::OutboundFailure{peer, id, ack.error()}}});
          co_return;
        }
        shared->queue(
            *events,
            ComposedEvent{TransportEvent{rr::Response<codec::TransportValueResponse>{peer, id, {std::move(*ack)}}}});
      }(transport_rr_->send_request(peer, std::move(payload)), swarm_, shared_, events_, peer, id));
  return id;
}

// Follows the same path as `send_transport_request`, with the key's bytes as the request. The
// reply is passed on undecoded, so whoever takes the event has to interpret it.
RequestId ComposedBehaviour::send_discover_request(const PeerId& peer, std::string key) {
  const RequestId id = next_request_++;
  starts_->start(
      exchange_executor(peer),
      [](p2p::Task<p2p::Result<Bytes>> exchange, std::shared_ptr<p2p::Swarm> keep, std::shared_ptr<Shared> shared,
         std::shared_ptr<p2p::EventQueue<NetworkEvent>> events, PeerId peer, RequestId id) -> p2p::Task<void> {
        (void)keep;
        auto r = co_await std::move(exchange);
        if (!shared->alive) co_return;
        if (!r) {
          shared->queue(*events, ComposedEvent{DiscoverEvent{rr::OutboundFailure{peer, id, r.error()}}});
          co_return;
        }
        shared->queue(
            *events,
            ComposedEvent{DiscoverEvent{rr::Response<codec::DiscoverValueResponse>{peer, id, {std::move(*r)}}}});
      }(discover_rr_->send_request(peer, Bytes(key.begin(), key.end())), swarm_, shared_, events_, peer, id));
  return id;
}

// Keeps up to 8 addresses per peer, oldest first. With A1 to A8 stored, adding A9 drops A1 and
// leaves A2 to A9; adding A2 again changes nothing and does not move it to the end.
void ComposedBehaviour::add_address(const PeerId& peer, const Multiaddr& address) {
  auto& list = address_book_[peer];
  if (std::find(list.begin(), list.end(), address) != list.end()) return;
  list.push_back(address);
  if (list.size() > 8) list.erase(list.begin());
}

// Lists the address book's entries first, then those of the routing table that are not among them.
// `dial` tries them in this order.
std::vector<Multiaddr> ComposedBehaviour::addresses_of(const PeerId& peer) const {
  std::vector<Multiaddr> out;
  if (auto it = address_book_.find(peer); it != address_book_.end()) out = it->second;
  if (auto* e = kad_->routing_table().find(peer))
    for (auto& a : e->addresses)
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  return out;
}

p2p::kad::RoutingUpdate ComposedBehaviour::add_routing_address(const PeerId& peer, const Multiaddr& address) {
  return kad_->add_address(peer, address);
}

// Changes the routing table only. An address that is also in the address book is still returned by
// `addresses_of` and so still dialled.
void ComposedBehaviour::remove_routing_address(const PeerId& peer, const Multiaddr& address) {
  // The routing table keeps addresses per peer; without a single-address removal the peer's entry
  // is rebuilt from the addresses that remain.
  auto* e = kad_->routing_table().find(peer);
  if (!e) return;
  // Copied before `remove_peer`, because `e` points into the entry which that call removes.
  std::vector<Multiaddr> keep;
  for (auto& a : e->addresses)
    if (!(a == address)) keep.push_back(a);
  // Equal sizes mean the address was not in the entry, which is then left as it stands. If it was
  // the only address, `keep` is empty and the peer leaves the table altogether.
  if (keep.size() == e->addresses.size()) return;
  kad_->remove_peer(peer);
  for (auto& a : keep) kad_->add_address(peer, a);
}

void ComposedBehaviour::remove_routing_peer(const PeerId& peer) { kad_->remove_peer(peer); }

QueryId ComposedBehaviour::get_providers(Bytes key, std::size_t enough) {
  const QueryId id = next_query_++;
  // `running_` holds the ids of queries whose outcome is still wanted; an id leaves it when the
  // query ends or through `finish_query`.
  running_.insert(id);
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, Bytes key, QueryId id,
         std::size_t enough) -> p2p::Task<void> {
        // The key is passed without a move because the event below still needs it.
        auto r = co_await self->kad_->get_providers(key, enough);
        // The order matters: `self` may be used only if `alive` is still set. The erase both
        // cleans up and tests: after `finish_query(5)` it finds no 5, returns 0, and the late
        // result is discarded.
        if (!shared->alive || !self->running_.erase(id)) co_return;
        p2p::Result<std::vector<PeerId>> found = r ? p2p::Result<std::vector<PeerId>>(ids_of(r->providers))
                                                   : p2p::Result<std::vector<PeerId>>(std::unexpected(r.error()));
        const std::size_t closest = r ? r->closest_peers.size() : 0;
        self->push(ComposedEvent{KadEvent{kad_event::Providers{id, std::move(key), std::move(found), closest}}});
      }(this, shared_, std::move(key), id, enough),
      asio::detached);
  return id;
}

// The key looked up is the peer id's own bytes. An error is not handled here but travels in the
// `ClosestPeers` event.
QueryId ComposedBehaviour::get_closest_peers(const PeerId& peer) {
  const QueryId id = next_query_++;
  running_.insert(id);
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, Bytes key, QueryId id) -> p2p::Task<void> {
        auto r = co_await self->kad_->get_closest_peers(key);
        if (!shared->alive || !self->running_.erase(id)) co_return;
        self->push(ComposedEvent{KadEvent{kad_event::ClosestPeers{id, std::move(key), std::move(r)}}});
      }(this, shared_, peer.bytes(), id),
      asio::detached);
  return id;
}

// The id is not entered in `running_` and no event follows: a failure is only logged, and
// `finish_query` returns false for this id.
QueryId ComposedBehaviour::start_providing(Bytes key) {
  const QueryId id = next_query_++;
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, Bytes key) -> p2p::Task<void> {
        auto r = co_await self->kad_->start_providing(std::move(key));
        if (!shared->alive) co_return;
        if (!r) runtime::log::get("p2p_transport::p2p")->warn("Could not provide a key: {}", r.error().display());
      }(this, shared_, std::move(key)),
      asio::detached);
  return id;
}

p2p::Result<QueryId> ComposedBehaviour::bootstrap() {
  // With an empty table there is nobody to ask, so the call fails at once, without using up an id
  // or queuing an event.
  if (kad_->routing_table().size() == 0) return p2p::fail(p2p::ErrorKind::Other, "No known peers");
  const QueryId id = next_query_++;
  running_.insert(id);
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, QueryId id) -> p2p::Task<void> {
        auto r = co_await self->kad_->bootstrap();
        if (!shared->alive || !self->running_.erase(id)) co_return;
        self->push(ComposedEvent{KadEvent{kad_event::Bootstrap{id, std::move(r)}}});
      }(this, shared_, id),
      asio::detached);
  return id;
}

// Does not stop the lookup; it only keeps its outcome from being queued. Returns false for an id
// that is unknown or has already ended.
bool ComposedBehaviour::finish_query(QueryId id) { return running_.erase(id) > 0; }

// Tries the addresses in `extra` first, then the known ones, one after another until a dial
// succeeds. Success returned here means only that there was something to try; how the dialling
// went shows in the swarm's events.
p2p::Result<void> ComposedBehaviour::dial(const PeerId& peer, std::vector<Multiaddr> extra) {
  std::vector<Multiaddr> addresses = std::move(extra);
  for (auto& a : addresses_of(peer))
    if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) addresses.push_back(a);
  if (addresses.empty()) return p2p::fail(p2p::ErrorKind::Other, "no addresses for peer " + peer.to_base58());
  // Adds the peer's id where an address names none, so that each dial states whom it expects to
  // reach.
  for (auto& a : addresses)
    if (!a.peer_id()) a = a.with(p2p::multiaddr_component::P2p{peer});
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, std::vector<Multiaddr> addresses) -> p2p::Task<void> {
        // Circuit addresses go through the relay client, which the swarm dials them with.
        for (auto& a : addresses) {
          // Checked in every round, since the behaviour may have been destroyed during the
          // previous dial.
          if (!shared->alive) co_return;
          if (auto r = co_await self->swarm_->dial(a); r) co_return;
        }
      }(this, shared_, std::move(addresses)),
      asio::detached);
  return {};
}

// For a plain address the result is final. For a relayed one it only says that the attempt has
// started, because the relay has to be asked first; a refusal follows as `RelayListenFailed`.
p2p::Result<void> ComposedBehaviour::listen(const Multiaddr& address) {
  if (!is_circuit(address)) {
    auto r = swarm_->listen(address);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  // Only relay mode has a relay client, so a relayed address is refused in the other two modes.
  if (!relay_client_) return p2p::fail(p2p::ErrorKind::Unsupported, "no relay client for " + address.to_string());
  asio::co_spawn(
      swarm_->executor(),
      [](ComposedBehaviour* self, std::shared_ptr<Shared> shared, Multiaddr address) -> p2p::Task<void> {
        auto r = co_await self->relay_client_->listen(address);
        // Success queues nothing here, as the relay client's own events report the reservation
        // through the loop in `start_loops`.
        if (!shared->alive || r) co_return;
        self->push(ComposedEvent{RelayListenFailed{address, r.error()}});
      }(this, shared_, address),
      asio::detached);
  return {};
}

void ComposedBehaviour::add_external_address(const Multiaddr& address) {
  // A known address returns early, so repeating a call does not send Identify to the connected
  // peers again.
  if (std::find(external_.begin(), external_.end(), address) != external_.end()) return;
  external_.push_back(address);
  // Must come before the push at the end, or the peers would be told a list without the new
  // address.
  identify_->add_address(address);
  kad_->add_external_address(address);
  if (relay_server_) relay_server_->add_external_address(address);
  // Connected peers asked us before this address existed: tell them.
  identify_->push_to_connected();
}

void ComposedBehaviour::allow_peer(const PeerId& peer) { swarm_->allow_peer(peer); }

}  // namespace p2p_transport::behaviour
