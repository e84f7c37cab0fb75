// Sending messages (attempts, dials, retries), receiving them and their acknowledgements.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "retry_timer.hpp"
#include "runtime/select.hpp"
#include "spans.hpp"
#include "state.hpp"

namespace p2p_transport {

namespace asio = boost::asio;
using actask::GeneralError;
using actask::task_sender::Finished;

// Makes one attempt. `reply` has a single owner throughout: each path either answers it or hands
// it on to the delivery queue, the peer's window, the pending requests or a parked retry. The
// return value is an error only for an unreadable receiver id; other failures reach the sender
// through `reply` alone.
std::expected<void, actask::GeneralError> P2PTransport::State::attempt_send(SendTransportMessage msg,
                                                                            std::uint64_t retries, SendReply reply,
                                                                            runtime::Span origin) {
  State* s = this;
  if (s->stopped) {
    std::move(reply).send(std::unexpected(GeneralError(std::string(kStopped))));
    return {};
  }
  // Not retried, because the same bytes would fail again. The error goes both to the sender and
  // back to the calling handler.
  auto peer = PeerId::from_bytes(msg.receiver.bytes());
  if (!peer) {
    auto e = P2PError::invalid_peer_id(peer.error().display()).to_general();
    std::move(reply).send(std::unexpected(e));
    return std::unexpected(e);
  }
  // Tested before `request_connect`, so neither the whitelist nor a dial applies to messages for
  // this node.
  if (*peer == s->peer_id) {
    // To ourselves: through the inbound queue, answered once the queue has taken it.
    s->deliver(Delivery{ReceiveTransportMessage::looped_back(std::move(msg)), std::move(reply)});
    return {};
  }
  // The wait grows linearly with the counter: attempt 0 is retried without delay, attempt 3 after
  // three steps.
  const auto delay = s->tuning.send_retry_step * static_cast<long>(retries);
  auto status = s->request_connect(*peer, {});
  if (!status) {
    if (status.error().no_addresses())
      log()->warn("Connection to peer {} failed because we have no addresses for it, retrying later", *peer);
    else
      log()->warn("Connection request failed for peer {}: {}, retrying later", *peer, status.error().display());
    s->schedule_send_retry(std::move(msg), std::move(reply), retries, delay, origin);
    return {};
  }
  switch (*status) {
    case ConnectStatus::Connected: {
      auto& window = s->windows[*peer];
      // A limit of 0 means no limit. With a limit of 2 and two requests unacknowledged, a third
      // message queues here with `retries` unchanged, since waiting for a turn is not a failed
      // attempt.
      if (s->tuning.requests_in_flight_per_peer > 0 && window.in_flight >= s->tuning.requests_in_flight_per_peer) {
        if (log()->should_log(spdlog::level::debug))
          log()->debug("{} requests to {} await their acknowledgement; the message waits its turn", window.in_flight,
                       *peer);
        window.waiting.push_back(PendingSend{std::move(msg), std::move(reply), retries, std::move(origin)});
        break;
      }
      // Paired with the decrement in `release_window`, which runs when the response or the
      // outbound failure for this request arrives.
      ++window.in_flight;
      // The payload is not moved out, because the whole message is parked below and sent again if
      // this request fails.
      const auto id = s->swarm->send_transport_request(*peer, msg.payload);
      log()->info("Sent message to {} using request id {}", *peer, id);
      s->pending_request_value.erase(id);
      s->pending_request_value.emplace(id, PendingSend{std::move(msg), std::move(reply), retries, std::move(origin)});
      metrics::inc_messages_sent(s->metrics);
      break;
    }
    case ConnectStatus::Dialing:
      log()->info("Connecting to peer {}, will retry sending message again once connected", *peer);
      // The retry goes when the connection is up, or after its delay if the dial takes longer.
      s->schedule_send_retry(std::move(msg), std::move(reply), retries, delay, origin, &*peer);
      break;
    // Final: the sender is told at once and no retry is scheduled.
    case ConnectStatus::NotWhitelisted:
      std::move(reply).send(std::unexpected(P2PError::dial_not_whitelisted_peer(peer->to_base58()).to_general()));
      break;
  }
  return {};
}

P2PTransport::Outcome<SendTransportMessage> P2PTransport::handle_with_response_and_retry(SendTransportMessage msg,
                                                                                         std::uint64_t retries,
                                                                                         SendReply reply) {
  // The work is done outside the coroutine, in plain code.
  auto r = s_->attempt_send_in_span(std::move(msg), retries, std::move(reply));
  // `Finished` says that the attempt was handled, not that the message arrived; the outcome of the
  // send travels through `reply`.
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return Finished{};
}

std::expected<void, GeneralError> P2PTransport::State::attempt_send_in_span(SendTransportMessage msg,
                                                                            std::uint64_t retries, SendReply reply) {
  // Taken before the attempt's own span is made and entered. Read any later, it would be the
  // attempt's span, and each retry would nest inside the one before it.
  auto origin = runtime::Span::current();
  const auto span = spans::make("transport.p2p.handle_with_response_and_retry.transport_message", [&] {
    return runtime::Span::Fields{{"self", fmt()}, {"msg", msg.debug()}, {"retries", std::to_string(retries)}};
  });
  // The guard must live until the function returns so that all of `attempt_send` runs inside the
  // span.
  const auto entered = span.enter();
  return attempt_send(std::move(msg), retries, std::move(reply), std::move(origin));
}

// Ends a message the same way `schedule_send_retry` does when its counter runs out, so both routes
// log, count and answer alike.
actask::task::HandleResult<P2PTransport> P2PTransport::on_retries_exhausted(SendTransportMessage msg, SendReply reply) {
  s_->exhaust_send(std::move(msg), std::move(reply));
  co_return std::expected<void, GeneralError>{};
}

void P2PTransport::State::exhaust_send(SendTransportMessage msg, SendReply reply) {
  const std::string text = "All retries from HandleWithResponseAndRetry failed for message: " + msg.debug();
  log()->error("{}", text);
  // Counted before the answer goes: whoever gets the answer sees the count.
  metrics::inc_by_type(metrics, metrics::P2PErrorType::Send);
  std::move(reply).send(std::unexpected(GeneralError(text)));
}

// One more attempt after `delay`, counted: the twentieth failed attempt ends the message.
void P2PTransport::State::schedule_send_retry(SendTransportMessage msg, SendReply reply, std::uint64_t retries,
                                              std::chrono::nanoseconds delay, runtime::Span origin,
                                              const PeerId* until_connected) {
  // The parked item carries the raised counter while `delay` comes from the old one: when attempt
  // 2 fails, the message waits two steps and comes back as attempt 3.
  const auto next = next_retry(retries);
  if (!next) {
    log()->info("All retries failed in task {} for message {}", task_name, actask::util::fmt_task_name(msg));
    exhaust_send(std::move(msg), std::move(reply));
    return;
  }
  const auto key =
      park_retry(*this, &RetryTable::sends, PendingSend{std::move(msg), std::move(reply), *next, std::move(origin)},
                 delay, [](actask::task_sender::MailboxSender<P2PTransport>& sender, PendingSend p) {
                   // Runs after the wait, when the mailbox may have closed meanwhile. The item has
                   // already left the retry table, so stopping can no longer answer it and it must
                   // be answered here.
                   if (sender.is_closed()) {
                     std::move(p.reply).send(std::unexpected(GeneralError(std::string(kStopped))));
                     return;
                   }
                   // A fresh copy of the sender has a slot of its own: only a closed mailbox refuses it.
                   // The retry goes in the span the message was sent in, as the framework's own retries do.
                   const auto entered = p.origin.enter();
                   (void)sender.try_post_retry(p.retries, std::move(p.msg), std::move(p.reply));
                 });
  // The key stays listed even if the timer fires first. That does no harm: `wake_retry` ignores a
  // key whose wait is over, and keys come from a counter that only grows. The peer is copied into
  // the map, so the pointer need only be valid during this call.
  if (until_connected) sends_awaiting_connection[*until_connected].push_back(key);
}

// Call it once for each request taken out of `pending_request_value`; an extra call would free a
// place that is still in use and let the peer exceed its limit. With a limit of 2, one request
// left in flight and three sends waiting, one send goes and the loop ends. If the connection is
// gone, attempts do not raise `in_flight`, so the loop empties the whole queue into retries or
// answers.
void P2PTransport::State::release_window(const PeerId& peer) {
  auto it = windows.find(peer);
  if (it == windows.end()) return;
  // The count is unsigned, so going below zero would wrap to a huge value and block the peer's
  // sends.
  if (it->second.in_flight > 0) --it->second.in_flight;
  // Each waiting send is attempted again as it stands: connected, it takes the freed place; else
  // (the connection went) it dials or waits for its retry like any other, and so do the rest.
  while (!stopped && !it->second.waiting.empty() &&
         (tuning.requests_in_flight_per_peer == 0 || it->second.in_flight < tuning.requests_in_flight_per_peer)) {
    // Taken off the queue before the attempt, which works on the same window and may queue the
    // message again.
    PendingSend next = std::move(it->second.waiting.front());
    it->second.waiting.pop_front();
    (void)attempt_send(std::move(next.msg), next.retries, std::move(next.reply), std::move(next.origin));
    // `attempt_send` works on the same map, so the entry is looked up afresh before the loop
    // condition reads it.
    it = windows.find(peer);
    if (it == windows.end()) return;
  }
  // Idle windows are dropped, so the map does not grow with every peer ever sent to.
  if (it->second.in_flight == 0 && it->second.waiting.empty()) windows.erase(it);
}

// The sends that waited for this connection go now.
void P2PTransport::State::on_connected(const PeerId& peer) {
  // The list is taken out whole, so a later dial to this peer starts a new one. Nothing is sent
  // here: waking ends the parked waits, and each message then returns through the mailbox as a
  // counted retry.
  auto node = sends_awaiting_connection.extract(peer);
  if (!node) return;
  for (const auto key : node.mapped()) wake_retry(*retries, key);
}

// Reports how things stand and starts a dial if needed, without waiting for it. An error means
// only that the dial could not be started; one that fails later is not reported here.
std::expected<ConnectStatus, ConnectError> P2PTransport::State::request_connect(const PeerId& peer,
                                                                                std::vector<Multiaddr> addresses) {
  const auto span = spans::make("transport.p2p.request_connect", [&] {
    return runtime::Span::Fields{{"self", fmt()}};
  });
  const auto entered = span.enter();
  // Comes first, so a peer outside the whitelist is refused even when already connected. No
  // whitelist admits everyone, while an empty one refuses everyone.
  if (whitelist && !whitelist->count(peer)) {
    log()->warn("Peer {} is not part of whitelist", peer);
    return ConnectStatus::NotWhitelisted;
  }
  // The usual case, a connected peer, is on every send's path: its line is built only when shown.
  if (swarm->is_connected(peer)) {
    if (log()->should_log(spdlog::level::debug)) log()->debug("Already connected to peer: {}", peer);
    return ConnectStatus::Connected;
  }
  // Keeps to one dial per peer: further sends get `Dialing` and park their own retries, and
  // `on_connected` wakes them together.
  if (dialing_peers.count(peer)) {
    if (log()->should_log(spdlog::level::debug)) log()->debug("Dial for peer {} is already in progress", peer);
    return ConnectStatus::Dialing;
  }
  log()->warn("Starting dial to peer: {}", peer);
  if (auto r = swarm->dial(peer, std::move(addresses)); !r) return std::unexpected(ConnectError{r.error()});
  // Recorded only after the dial was accepted. Otherwise a dial that failed to start would make
  // later calls report one in progress, and none would be tried again.
  dialing_peers.insert(peer);
  return ConnectStatus::Dialing;
}

std::expected<void, GeneralError> P2PTransport::State::on_transport_event(behaviour::TransportEvent ev) {
  using namespace behaviour;
  if (auto* in = std::get_if<rr::InboundRequest<codec::TransportValueRequest>>(&ev)) {
    // The delivery task is started first, so that a message that lands in the backlog has
    // something to take it out. The acknowledgement goes through the channel, which is why the
    // result is dropped.
    start_delivery();
    (void)take_node_message(*delivery, in->peer, std::move(in->request.payload), std::move(in->channel));
    return std::expected<void, GeneralError>{};
  }
  if (auto* resp = std::get_if<rr::Response<codec::TransportValueResponse>>(&ev)) {
    log()->debug("Received RequestResponseMessage with request_id: {}", resp->id);
    // The id must belong to a parked send. An unknown one is reported as an error and leaves the
    // peer's window alone, since no place can be matched to it.
    auto node = pending_request_value.extract(resp->id);
    if (!node)
      return std::unexpected(P2PError::pending_request_value_key_not_found(std::to_string(resp->id)).to_general());
    PendingSend p = std::move(node.mapped());
    // The place is freed whether the peer accepted or refused the message; waiting sends may go
    // out from inside this call, before this sender is answered.
    release_window(resp->peer);
    // A refusal by the peer ends the message without a retry, unlike an outbound failure further
    // down.
    if (resp->response.ack.error) {
      // A node that says it could not take the message has not taken it.
      metrics::inc_by_type(metrics, metrics::P2PErrorType::Send);
      std::move(p.reply).send(std::unexpected(
          GeneralError("message not accepted by peer " + resp->peer.to_base58() + ": " + resp->response.ack.debug())));
      return std::expected<void, GeneralError>{};
    }
    metrics::inc_messages_acked(metrics);
    // This is where a remote send succeeds: the sender hears only once the peer has acknowledged,
    // not when the request leaves.
    std::move(p.reply).send(SendResponse{});
    return std::expected<void, GeneralError>{};
  }
  if (auto* in = std::get_if<rr::InboundFailure>(&ev)) {
    log()->debug("Unmanaged request/response transport event: {}", rr::debug(*in));
    return std::expected<void, GeneralError>{};
  }
  if (auto* sent = std::get_if<rr::ResponseSent>(&ev)) {
    if (log()->should_log(spdlog::level::debug))
      log()->debug("Unmanaged request/response transport event: {}", rr::debug(*sent));
    return std::expected<void, GeneralError>{};
  }
  // The one alternative left after the branches above. `std::get` throws on any other, so a new
  // event type needs its own branch before this line.
  auto& f = std::get<rr::OutboundFailure>(ev);
  const std::string failure = rr::outbound_failure_text(f.error);
  auto node = pending_request_value.extract(f.id);
  if (!node)
    return std::unexpected(
        P2PError::pending_request_value_key_not_found(std::to_string(f.id) + ", error: " + failure).to_general());
  PendingSend p = std::move(node.mapped());
  // Waiting sends get the freed place ahead of the failed message, which must first wait out its
  // delay and then compete for a place again.
  release_window(f.peer);
  log()->warn("RequestResponseEvent::OutboundFailure for request_id: {}, error: {}, retries: {}", f.id, failure,
              p.retries);
  log()->debug("request_id {} failed: {}", f.id, f.error.display());
  // A failed request is an attempt like any other: it waits its delay and counts.
  const auto delay = tuning.send_retry_step * static_cast<long>(p.retries);
  // No peer is passed to wait for, so only the timer or a stop ends this wait. If the attempts are
  // used up, this call answers the sender instead of parking the message.
  schedule_send_retry(std::move(p.msg), std::move(p.reply), p.retries, delay, std::move(p.origin));
  metrics::inc_by_type(metrics, metrics::P2PErrorType::Send);
  return std::expected<void, GeneralError>{};
}

}  // namespace p2p_transport
