// Discovery queries, node discovery, Kademlia reports and the discover protocol.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "basic_types/types/debug_text.hpp"
#include "retry_timer.hpp"
#include "runtime/select.hpp"
#include "spans.hpp"
#include "state.hpp"

namespace p2p_transport {

namespace asio = boost::asio;
using actask::GeneralError;
using actask::task_sender::Finished;
using discovery::QueryFailure;
using discovery::msg::Query;

std::string QueryFailure::display() const {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, KeyNotFound>) return "key not found: " + x.key;
        if constexpr (std::is_same_v<X, ValueSendError>) return "failure sending value: " + x.description;
        if constexpr (std::is_same_v<X, RetryTimeOverflow>) return "retry time is overflowed";
        if constexpr (std::is_same_v<X, OutboundFailure>) return "outbound failure: " + x.description;
      },
      value);
}

std::string QueryFailure::debug() const {
  using basic_types::debug_quoted;
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, KeyNotFound>) return "KeyNotFound(" + debug_quoted(x.key) + ")";
        if constexpr (std::is_same_v<X, ValueSendError>)
          return "ValueSendError { description: " + debug_quoted(x.description) + " }";
        if constexpr (std::is_same_v<X, RetryTimeOverflow>) return "RetryTimeOverflow";
        if constexpr (std::is_same_v<X, OutboundFailure>)
          return "OutboundFailure { description: " + debug_quoted(x.description) + " }";
      },
      value);
}

std::string Query::debug() const { return "Query { key: " + basic_types::debug_quoted(key) + " }"; }

namespace {
// Plain code: aggregates are not built inside coroutines here.
void repost(actask::task_sender::MailboxSender<P2PTransport>& sender, discovery::PendingDiscoveryQuery q) {
  Query msg{std::move(q.key)};
  (void)sender.try_post_retry(q.retries, std::move(msg), std::move(q.reply));
}
Query::Response failure(QueryFailure f) { return std::unexpected(std::move(f)); }
Query::Response stopped_failure() { return failure({QueryFailure::ValueSendError{std::string(kStopped)}}); }
}  // namespace

void P2PTransport::State::attempt_query(Query msg, std::uint64_t retries, QueryReply reply) {
  State* s = this;
  if (s->stopped) {
    std::move(reply).send(stopped_failure());
    return;
  }
  auto entry = s->discovered_providers.extract(msg.key);
  if (!entry) {
    const auto id = s->swarm->get_providers(codec::Bytes(msg.key.begin(), msg.key.end()));
    log()->info("Querying key {} using query id {}", msg.key, behaviour::query_id_debug(id));
    s->pending_discovery_queries.erase(id);
    s->pending_discovery_queries.emplace(
        id, discovery::PendingDiscoveryQuery{std::move(msg.key), std::move(reply), retries});
    return;
  }
  if (auto& found = entry.mapped().found) {
    log()->debug("about to request value for key {} to provider {}", msg.key, found->to_base58());
    const auto id = s->swarm->send_discover_request(*found, msg.key);
    s->pending_request_value_discover.erase(id);
    s->pending_request_value_discover.emplace(
        id, discovery::PendingDiscoveryQuery{std::move(msg.key), std::move(reply), retries});
    return;
  }
  s->schedule_query_retry(std::move(msg), std::move(reply), retries,
                          s->tuning.query_retry_step * static_cast<long>(retries));
  return;
}

P2PTransport::Outcome<Query> P2PTransport::handle_with_response_and_retry(Query msg, std::uint64_t retries,
                                                                          QueryReply reply) {
  // The work is done outside the coroutine, in plain code.
  s_->attempt_query_in_span(std::move(msg), retries, std::move(reply));
  co_return Finished{};
}

void P2PTransport::State::attempt_query_in_span(Query msg, std::uint64_t retries, QueryReply reply) {
  const auto span = spans::make("transport.p2p.handle.discovery_message.query", [&] {
    return runtime::Span::Fields{{"self", fmt()}, {"msg", msg.debug()}, {"retries", std::to_string(retries)}};
  });
  const auto entered = span.enter();
  attempt_query(std::move(msg), retries, std::move(reply));
}

actask::task::HandleResult<P2PTransport> P2PTransport::on_retries_exhausted(Query msg, QueryReply reply) {
  s_->exhaust_query(std::move(msg), std::move(reply));
  co_return std::expected<void, GeneralError>{};
}

void P2PTransport::State::exhaust_query(Query msg, QueryReply reply) {
  log()->warn("All retries failed for queried key: {}", msg.key);
  std::move(reply).send(failure({QueryFailure::KeyNotFound{std::move(msg.key)}}));
}

void P2PTransport::State::schedule_query_retry(Query msg, QueryReply reply, std::uint64_t retries,
                                               std::chrono::nanoseconds delay) {
  const auto next = next_retry(retries);
  if (!next) {
    log()->info("All retries failed in task {} for message {}", task_name, actask::util::fmt_task_name(msg));
    exhaust_query(std::move(msg), std::move(reply));
    return;
  }
  park_retry(*this, &RetryTable::queries, discovery::PendingDiscoveryQuery{std::move(msg.key), std::move(reply), *next},
             delay, [](actask::task_sender::MailboxSender<P2PTransport>& sender, discovery::PendingDiscoveryQuery q) {
               if (sender.is_closed()) {
                 std::move(q.reply).send(stopped_failure());
                 return;
               }
               repost(sender, std::move(q));
             });
}

// Back into the own mailbox at once, counter unchanged; a fresh sender copy is refused only when
// the mailbox is closed, and then the query is answered here.
void P2PTransport::State::requeue_query(discovery::PendingDiscoveryQuery q) {
  auto sender = handler->mailbox;
  if (sender.is_closed()) {
    std::move(q.reply).send(stopped_failure());
    return;
  }
  (void)sender.try_post_retry(q.retries, Query{std::move(q.key)}, std::move(q.reply));
}

std::expected<void, GeneralError> P2PTransport::State::on_kad_event(behaviour::KadEvent ev) {
  using namespace behaviour::kad_event;
  if (auto* c = std::get_if<ClosestPeers>(&ev)) {
    if (!c->result) {
      metrics::inc_by_type(metrics, metrics::P2PErrorType::NodeDiscovery);
      return {};
    }
    if (auto p = PeerId::from_bytes(c->key))
      log()->debug("node discovery query for {} yielded {} results", p->to_base58(), c->result->size());
    else
      log()->error("could not decode node discovery key as peer_id");
    return {};
  }
  if (auto* pr = std::get_if<Providers>(&ev)) {
    if (answer_provider_lookup(*pr)) return {};
    auto node = pending_discovery_queries.extract(pr->id);
    if (!node) return {};
    auto q = std::move(node.mapped());
    if (!pr->result) {
      // A lookup that failed is answered now rather than left waiting until the transport stops.
      std::move(q.reply).send(failure({QueryFailure::OutboundFailure{"provider lookup for key " + q.key +
                                                                     " failed: " + pr->result.error().display()}}));
      return {};
    }
    const std::string key(pr->key.begin(), pr->key.end());
    auto& providers = *pr->result;
    if (providers.empty()) {
      // Only a provider of the key is asked for its value: a peer that is merely near the key
      // could answer with a value of its choosing.
      if (pr->closest_peers == 0)
        log()->debug("closest_peers not found for key {}", key);
      else
        log()->debug("providers not found for key {}", key);
      discovered_providers.erase(key);
      discovered_providers.emplace(key, discovery::DiscoveredProvider{});
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, providers.size() - 1);
      const PeerId& chosen = providers[pick(rng)];
      log()->debug("providers found for key {}, using provider {}", key, chosen);
      discovered_providers.erase(key);
      discovered_providers.emplace(key, discovery::DiscoveredProvider{chosen});
    }
    requeue_query(std::move(q));
    return {};
  }
  if (auto* u = std::get_if<RoutingUpdated>(&ev)) {
    for (auto& a : u->addresses) {
      log()->info("Adding {} to request_response with address {}", u->peer, a.to_string());
      swarm->add_address(u->peer, a);
    }
    return {};
  }
  if (auto* b = std::get_if<Bootstrap>(&ev)) {
    log()->debug("Unmanaged Kademlia event: Bootstrap {{ id: {}, ok: {} }}", b->id, b->result.has_value());
    return {};
  }
  log()->debug("Unmanaged Kademlia event: {}", std::get<Other>(ev).debug);
  return {};
}

void P2PTransport::State::on_discover_event(behaviour::DiscoverEvent ev) {
  using namespace behaviour;
  if (answer_provider_ask(ev)) return;
  if (auto* in = std::get_if<rr::InboundRequest<codec::DiscoverValueRequest>>(&ev)) {
    log()->debug("About to send discovery response to {}", in->peer);
    log()->warn("Requested value {} not present in discovery store", in->request.key);
    return;  // the channel goes with the event: the stream closes without a response
  }
  if (auto* r = std::get_if<rr::Response<codec::DiscoverValueResponse>>(&ev)) {
    log()->debug("Discovery response received, {}", r->peer);
    auto node = pending_request_value_discover.extract(r->id);
    if (node) std::move(node.mapped().reply).send(std::move(r->response.value));
    return;
  }
  if (auto* in = std::get_if<rr::InboundFailure>(&ev)) {
    log()->debug("Unmanaged request/response discover event: {}", rr::debug(*in));
    return;
  }
  if (auto* sent = std::get_if<rr::ResponseSent>(&ev)) {
    log()->debug("Unmanaged request/response discover event: {}", rr::debug(*sent));
    return;
  }
  auto& f = std::get<rr::OutboundFailure>(ev);
  const std::string t = fmt::format(
      "Received OutboundFailure for RequestResponseDiscover with request_id {} which was requested to peer: {}, "
      "error: {}",
      f.id, f.peer.to_base58(), rr::outbound_failure_text(f.error));
  log()->debug("request_id {} failed: {}", f.id, f.error.display());
  auto node = pending_request_value_discover.extract(f.id);
  if (node) {
    auto q = std::move(node.mapped());
    log()->warn("{}, retries: {}", t, q.retries);
    // The next attempt waits and counts like a lookup that found nothing, so a provider that keeps
    // failing cannot keep the query going for ever.
    discovered_providers.insert_or_assign(q.key, discovery::DiscoveredProvider{});
    requeue_query(std::move(q));
  } else {
    log()->error("{}, retries: not retrying because request_id not found in pending_request_value_discover", t);
  }
  metrics::inc_by_type(metrics, metrics::P2PErrorType::ContentDiscovery);
}

actask::task::HandleResult<P2PTransport> P2PTransport::handle(discovery::msg::ScheduleNodeDiscovery msg) {
  co_return s_->schedule_node_discovery(std::move(msg));
}

std::expected<void, GeneralError> P2PTransport::State::schedule_node_discovery(
    discovery::msg::ScheduleNodeDiscovery msg) {
  const auto span = spans::make("transport.p2p.handle.schedule_node_discovery.query", [&] {
    return runtime::Span::Fields{{"self", fmt()}};
  });
  const auto entered = span.enter();
  if (stopped) return {};
  std::vector<PeerId> targets;
  for (auto& t : msg.peer_ids) {
    auto p = discovery_peer_texts.decode(t);
    if (!p) return std::unexpected(GeneralError(p.error().display()));
    targets.push_back(*p);
  }
  node_discovery_targets = std::move(targets);
  return {};
}

actask::task::HandleResult<P2PTransport> P2PTransport::handle(discovery::NodeDiscoveryEvent) {
  co_return s_->node_discovery_tick();
}

std::expected<void, GeneralError> P2PTransport::State::node_discovery_tick() {
  const auto span = spans::make("transport.p2p.handle.node_discovery_event.query", [&] {
    return runtime::Span::Fields{{"self", fmt()}};
  });
  const auto entered = span.enter();
  if (swarm->connected_peers() == 0) {
    log()->info("Not connected to any node, retrying to register");
    return register_node();
  }
  PeerId target = PeerId::random();
  if (!node_discovery_targets.empty()) {
    target = node_discovery_targets.back();
    node_discovery_targets.pop_back();
  }
  const auto id = swarm->get_closest_peers(target);
  log()->info("Started GetClosestPeers query with id: {} for peer id {}", behaviour::query_id_debug(id),
              target.to_base58());
  return {};
}

}  // namespace p2p_transport
