/*
 * Exchanges identify information with peers through a swarm: it answers requests, takes in pushes,
 * and sends both itself. Identify is a thin owner of State, which running coroutines share and the
 * two protocol handlers hold weakly. Received messages go through decode, check and report, and
 * end up in the event queue that poll_event and next_event read. Destruction sets `closed`, so a
 * coroutine that resumes later has to look at it before it touches the swarm.
 */
#include "p2p/identify.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

#include "p2p/framing.hpp"
#include "runtime/deadline.hpp"

namespace p2p::identify {

struct Identify::State : std::enable_shared_from_this<Identify::State> {
  State(Swarm& s, Config c)
      : swarm(s), ex(s.executor()), config(std::move(c)), events(s.executor(), config.max_queued_events) {}
  // Used only while `closed` is false: the owner destroys Identify before the swarm.
  Swarm& swarm;
  asio::any_io_executor ex;
  Config config;
  // Declared after `config`, as the constructor moves its argument into `config` and then takes
  // the queue limit from there.
  MemberEvents<Event> events;
  std::vector<Multiaddr> extra;
  bool closed = false;

  // Built afresh for each peer, as the observed address is the one we see this peer at. The swarm
  // is read here, so callers check `closed` first.
  Info local_info(const PeerId& peer) const {
    Info info;
    info.protocol_version = config.protocol_version;
    info.agent_version = config.agent_version;
    info.public_key = swarm.local_peer_id().public_key();
    info.listen_addresses = swarm.listen_addresses();
    // An extra address that the swarm listens on already is listed once.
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

  // `pushed` tells the owner whether the peer sent the information unasked. After the owner is
  // gone the result is dropped here, so callers need no check of their own.
  void report(const PeerId& peer, const Result<Info>& info, bool pushed) {
    if (closed) return;
    if (info)
      events.push(event::Received{peer, *info, pushed});
    else
      events.push(event::Error{peer, info.error()});
  }

  // Asks `peer` for its information. The outcome goes both to the caller and into the event queue,
  // except when Identify is closed: then only the caller gets an error.
  Task<Result<Info>> request(PeerId peer) {
    // Keeps State alive over the waits below, even when Identify is destroyed meanwhile.
    auto self = shared_from_this();
    if (closed) co_return fail(ErrorKind::Closed, "identify is closed");
    auto stream = co_await swarm.open_stream(peer, kProtocol);
    if (!stream) {
      report(peer, std::unexpected(stream.error()), false);
      co_return std::unexpected(stream.error());
    }
    StreamPtr s = *stream;
    // Identify may have been closed while the stream was opening; the new stream is then given up
    // before anything is read.
    if (closed) {
      s->reset();
      co_return fail(ErrorKind::Closed, "identify is closed");
    }
    // The deadline holds the stream weakly, so a waiting timer does not prolong the stream's life.
    std::weak_ptr<yamux::Stream> weak = s;
    // A reset on expiry is what ends a read that would otherwise wait for a silent peer.
    Deadline deadline(ex, config.timeout, [weak] {
      if (auto p = weak.lock()) p->reset();
    });
    // The request has no body: opening the stream on this protocol is the question, so our side
    // ends at once.
    co_await s->close_write();
    auto body = co_await framing::read_message(*s, config.limits.max_message_size);
    // One message is the whole answer, so the stream is dropped whether the read succeeded or not.
    s->reset();
    Result<Info> info = body ? check(peer, decode(*body, config.limits)) : std::unexpected(body.error());
    // After the deadline's reset the read fails with some stream error; the caller is told of the
    // timeout instead. An answer that was read and accepted stands even if the deadline has passed
    // by now.
    if (!info && deadline.expired()) info = fail(ErrorKind::Timeout, "identify answer did not come in time");
    report(peer, info, false);
    co_return info;
  }
};

Identify::Identify(Swarm& swarm, Config config) : state_(std::make_shared<State>(swarm, std::move(config))) {
  // The handlers stay with the swarm and must not keep State alive, so they hold it weakly and
  // reset streams that come after it is gone.
  std::weak_ptr<State> weak = state_;
  swarm.handle(std::string(kProtocol), [weak](StreamPtr s, PeerId peer) -> Task<void> {
    auto st = weak.lock();
    if (!st) {
      s->reset();
      co_return;
    }
    std::weak_ptr<yamux::Stream> ws = s;
    // Runs until the handler returns, so it covers the write, the pause and the closing together.
    Deadline deadline(st->ex, st->config.timeout, [ws] {
      if (auto p = ws.lock()) p->reset();
    });
    // State can outlive Identify while a coroutine holds it, so a successful lock() alone does not
    // allow use of the swarm in local_info.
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
    asio::steady_timer pause(st->ex, std::chrono::milliseconds(200));
    boost::system::error_code ec;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The owner may have gone during the pause.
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
    // A push is a single message and gets no reply, so the stream is not needed for the decoding
    // below.
    s->reset();
    if (!body) co_return;  // a peer that pushes nothing has nothing to report
    st->report(peer, st->check(peer, decode(*body, st->config.limits)), true);
  });
}

Identify::~Identify() {
  // `closed` is set before the queue closes, so coroutines still holding State push no more events
  // and leave the swarm alone.
  state_->closed = true;
  state_->events.close();
}

void Identify::add_address(const Multiaddr& address) {
  if (std::find(state_->extra.begin(), state_->extra.end(), address) == state_->extra.end())
    state_->extra.push_back(address);
}

void Identify::remove_address(const Multiaddr& address) { std::erase(state_->extra, address); }

Task<Result<Info>> Identify::request(const PeerId& peer) { return state_->request(peer); }

namespace {

// Sends our information to `peer` on the push protocol.
Task<Result<void>> push_with(std::shared_ptr<Identify::State> st, PeerId peer) {
  // Unlike request, a push leaves no event behind: its outcome is known only to the caller.
  if (st->closed) co_return fail(ErrorKind::Closed, "identify is closed");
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
  // A write or close that failed leaves the message incomplete, so the stream is reset rather than
  // left half open.
  if (!w) s->reset();
  co_return w;
}

}  // namespace

// Not a coroutine itself: the state and the peer id are copied into the task at the call, so the
// task does not depend on the caller's reference.
Task<Result<void>> Identify::push(const PeerId& peer) { return push_with(state_, peer); }

void Identify::push_to_connected() {
  if (state_->closed) return;
  // Each peer gets a coroutine of its own, so a slow one does not hold up the others. State and
  // peer are passed as parameters, not captured: parameters live in the coroutine's frame, while
  // the lambda object is gone after this statement.
  for (const auto& peer : state_->swarm.connected_peers())
    asio::co_spawn(
        state_->ex,
        [](std::shared_ptr<State> st, PeerId peer) -> Task<void> {
          (void)co_await push_with(std::move(st), std::move(peer));
        }(state_, peer),
        asio::detached);
}

void Identify::on_swarm_event(const SwarmEvent& e) {
  if (const auto* c = std::get_if<swarm_event::ConnectionEstablished>(&e)) {
    if (c->num_established != 1) return;  // once per peer
    // The returned result is discarded; the owner learns the outcome from the event that request
    // reports.
    asio::co_spawn(state_->ex, state_->request(c->peer), asio::detached);
  }
}

std::optional<Event> Identify::poll_event() { return state_->events.poll(); }
Task<std::optional<Event>> Identify::next_event() {
  auto st = state_;  // the queue outlives a wait that the owner's destruction interrupts
  co_return co_await st->events.next();
}
Info Identify::local_info(const PeerId& peer) const { return state_->local_info(peer); }

}  // namespace p2p::identify
