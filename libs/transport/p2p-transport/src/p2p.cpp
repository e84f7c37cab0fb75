#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "p2p/websocket.hpp"
#include "p2p_transport/certificate_error.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "p2p_transport/utils.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "spans.hpp"
#include "state.hpp"

template class actask::task_sender::RetryRequestEnvelope<p2p_transport::P2PTransport,
                                                         p2p_transport::SendTransportMessage>;
template class actask::task_sender::RetryRequestEnvelope<p2p_transport::P2PTransport,
                                                         p2p_transport::discovery::msg::Query>;
template class actask::task_sender::RequestEnvelope<p2p_transport::P2PTransport,
                                                    p2p_transport::discovery::msg::FindProviders>;
template class actask::task_sender::RequestEnvelope<p2p_transport::P2PTransport,
                                                    p2p_transport::discovery::msg::AskProvider>;
template class actask::task_sender::Envelope<p2p_transport::P2PTransport,
                                             p2p_transport::discovery::msg::ScheduleNodeDiscovery>;
template void actask::rt::spawn_task_future<p2p_transport::P2PTransport>(
    ::runtime::Runtime&, p2p_transport::P2PTransport, actask::task::TaskReceivers<p2p_transport::P2PTransport>);

namespace p2p_transport {

namespace asio = boost::asio;
using actask::GeneralError;

namespace {
// Whether the worker under `ex` (the swarm's strand) has stopped: only its runtime's end stops it.
bool context_stopped(const asio::any_io_executor& ex) {
  asio::any_io_executor inner = ex;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) inner = strand->get_inner_executor();
  const auto* io = inner.target<asio::io_context::executor_type>();
  return io && io->context().stopped();
}
}  // namespace

P2PTransport::P2PTransport(std::unique_ptr<State> s) : s_(std::move(s)) {}
P2PTransport::P2PTransport(P2PTransport&&) noexcept = default;
P2PTransport& P2PTransport::operator=(P2PTransport&&) noexcept = default;
P2PTransport::~P2PTransport() {
  if (!s_) return;
  // The behaviour belongs to its strand: release it there.
  if (!s_->swarm) return;
  auto ex = s_->swarm->executor();
  auto release = [b = std::shared_ptr<behaviour::ComposedBehaviour>(std::move(s_->swarm))]() mutable { b.reset(); };
  if (runtime::Runtime::current()) {
    asio::post(ex, std::move(release));
    return;
  }
  // The runtime is ending (its owner destroys it and with it the task, whose run was still under
  // way): its workers have stopped, a posted release would never run, and nothing runs on the
  // strand any more.
  if (context_stopped(ex)) {
    release();
    return;
  }
  // Off the runtime (a test, or the owner tearing down): wait until the strand has released it.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  asio::post(ex, [done, release = std::move(release)]() mutable {
    release();
    done->set_value();
  });
  if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    log()->error("the transport's network did not close in time");
}

std::string P2PTransport::fmt() const { return s_->fmt(); }
const PeerId& P2PTransport::peer_id() const { return s_->peer_id; }
actask::TaskSender<P2PTransport>& P2PTransport::task_sender() { return *s_->handler; }

std::string P2PTransport::State::fmt() const {
  if (auto* d = std::get_if<ConnectionMode::Direct>(&connection_mode.value))
    return "P2PTransport<listen: " + d->listen_address + ">";
  if (connection_mode.is_relay()) return "P2PTransport<not listening, relay client>";
  return "P2PTransport<not listening, dialer client>";
}

std::expected<P2PTransport, GeneralError> P2PTransport::make(Params params, const asio::any_io_executor& ex,
                                                             TransportTuning tuning) {
  auto s = std::make_unique<State>();
  // 1. WebSocket listen address.
  if (params.websocket_listen_address) {
    auto w = utils::parse_multiaddr(*params.websocket_listen_address);
    if (!w) return std::unexpected(w.error());
    s->websocket_listen_address = utils::with_websocket_protocol(utils::without_peer_id(*w), params.websocket_tls);
  }
  // 2-5. Required parameters, in this order.
  if (!params.private_key) return std::unexpected(P2PError::missing_parameter("private_key").to_general());
  auto key = keypair_utils::keypair_from_private_key(*params.private_key);
  if (!key)
    return std::unexpected(
        P2PError::cannot_create_keypair("Failed to create keypair from private key: " + key.error().display())
            .to_general());
  if (!params.bootnodes) return std::unexpected(P2PError::missing_parameter("bootnodes").to_general());
  if (!params.handler) return std::unexpected(P2PError::missing_parameter("handler").to_general());
  if (!params.transport_sender) return std::unexpected(P2PError::missing_parameter("transport_sender").to_general());
  // 6. Bootnodes: each must name its peer, so that a bad one is refused here and not after a
  // random number of dials.
  for (auto& text : *params.bootnodes) {
    auto m = Multiaddr::parse(text);
    if (!m) return std::unexpected(GeneralError(m.error().display()));
    auto w = *m;
    if (!w.components().empty() && (std::holds_alternative<p2p::multiaddr_component::Ws>(w.components().back()) ||
                                    std::holds_alternative<p2p::multiaddr_component::Wss>(w.components().back()))) {
      auto cs = w.components();
      cs.pop_back();
      w = Multiaddr(std::move(cs));
    }
    if (!utils::first_peer_id(w))
      return std::unexpected(P2PError::multiaddr_parsing("no peer id in multiaddr " + w.to_string()).to_general());
    s->bootnodes.push_back(std::move(*m));
  }
  // 7-8.
  s->metrics = metrics::P2PMetrics::make();
  s->connection_mode = params.connection_mode.value_or(ConnectionMode::dialer());
  // 9. The swarm.
  auto agent = utils::agent_version();
  if (!agent) return std::unexpected(agent.error());
  s->node_discovery_disabled = params.node_discovery_disabled;
  auto log = p2p_transport::log();
  s->peer_id = PeerId::from_public_key(key->public_key());
  log->info("Node PeerID: {}", s->peer_id);
  log->info(s->node_discovery_disabled ? "Node discovery mode: disabled" : "Node discovery mode: enabled");
  behaviour::Options o{.mode = s->connection_mode,
                       .whitelist_enabled = params.whitelist.has_value(),
                       .agent_version = std::move(*agent)};
  // The WebSocket TLS key and certificates, so that the transport can listen on /wss.
  if (params.websocket_tls) {
    auto tls = p2p::websocket::load_server_tls(
        {params.websocket_tls->certificate_paths, params.websocket_tls->private_key_path});
    if (!tls && tls.error().kind() == p2p::ErrorKind::Io)
      return std::unexpected(CertificateError::cannot_read_certificate(tls.error().cause()).to_general());
    if (!tls) return std::unexpected(GeneralError(tls.error().cause()));
    o.swarm.websocket_server_tls = std::move(*tls);
  }
  o.request_timeout = tuning.request_timeout;
  // A connection closes as soon as nothing keeps it: the request-response keep-alive after its last
  // exchange, an open stream (Identify, Kademlia, a relayed circuit) or a relay reservation.
  o.connection_keep_alive = tuning.connection_keep_alive;
  o.swarm.idle_connection_timeout = std::chrono::milliseconds(0);
  o.on_dropped_event = [m = s->metrics] { metrics::inc_dropped_events(m); };
  o.swarm.connection_executors = tuning.connection_executors;
  // 10. Whitelist, parsed before the swarm exists so that a bad entry leaves nothing behind.
  if (params.whitelist) {
    std::set<PeerId> allowed;
    for (auto& t : *params.whitelist) {
      auto p = PeerId::from_base58(t);
      if (!p) return std::unexpected(GeneralError(p.error().display()));
      allowed.insert(*p);
    }
    s->whitelist = std::move(allowed);
  }
  // 11. External addresses.
  if (params.external_addresses) {
    std::vector<Multiaddr> list;
    for (auto& t : *params.external_addresses) {
      auto m = utils::parse_multiaddr(t);
      if (!m) return std::unexpected(m.error());
      if (!utils::is_concrete_address(*m))
        return std::unexpected(GeneralError("External address is not reachable: " + t));
      list.push_back(std::move(*m));
    }
    s->external_addresses = std::move(list);
  }
  // A node's message goes from where its stream is served into the inbound queue, not through the task.
  s->make_delivery(*params.transport_sender, tuning.delivery_capacity);
  // It is taken in the span of a network event's handling, as the task would take it.
  o.take_transport_request = [delivery = s->delivery, self = s->fmt()](const PeerId& peer,
                                                                       codec::TransportValueRequest request,
                                                                       behaviour::ResponseChannel channel) {
    const auto span = spans::make("transport.p2p.handle.swam_event", [&] {
      return runtime::Span::Fields{{"self", self}};
    });
    const auto entered = span.enter();
    (void)State::take_node_message(*delivery, peer, std::move(request.payload), std::move(channel));
  };
  s->swarm = behaviour::ComposedBehaviour::make(ex, std::move(*key), o);
  if (s->whitelist)
    for (auto& p : *s->whitelist) s->swarm->allow_peer(p);
  // 12-13.
  log->info("Starting P2P transport for peer {}", s->peer_id);
  if (auto* d = std::get_if<ConnectionMode::Direct>(&s->connection_mode.value))
    log->info("Listening on {} and WS listen address: {}", d->listen_address,
              s->websocket_listen_address ? "Some(" + s->websocket_listen_address->to_string() + ")" : "None");
  else if (s->connection_mode.is_relay())
    log->info("Relay client mode enabled");
  else
    log->info("Dialer client mode enabled");
  s->handler = std::move(*params.handler);
  s->transport_sender = std::move(*params.transport_sender);
  s->tuning = std::move(tuning);
  s->pool = ex;
  return P2PTransport(std::move(s));
}

asio::awaitable<std::expected<void, GeneralError>> P2PTransport::start() {
  s_->task_name = actask::util::fmt_task_name(*this);
  auto body = [](State* s) -> asio::awaitable<std::expected<void, GeneralError>> {
    log()->info("Starting P2P transport");
    s->start_delivery();
    if (!s->connection_mode.is_relay() || s->websocket_listen_address) {
      if (auto r = s->listen(); !r) {
        log()->error("Failed to start P2P transport: {}", r.error().display());
        co_return std::unexpected(r.error());
      }
    }
    co_return s->register_node();
  };
  co_return co_await asio::co_spawn(s_->swarm->executor(), body(s_.get()), asio::use_awaitable);
}

asio::awaitable<std::optional<actask::TaskRunnerError<GeneralError, SwarmNotInitialized>>> P2PTransport::run(
    actask::task_runner::Mailbox<P2PTransport>& mailbox, actask::task_runner::StopChannel& stop,
    const std::string& name) {
  auto body = [](P2PTransport* self, actask::task_runner::Mailbox<P2PTransport>& mailbox,
                 actask::task_runner::StopChannel& stop, std::string name) -> asio::awaitable<bool> {
    State* s = self->s_.get();
    auto log = p2p_transport::log();
    auto& events = s->swarm->events();
    const auto ex = s->swarm->executor();
    auto clock = s->tuning.clock;
    std::optional<actask::Timer> timer(clock->timer_at(ex, clock->now() + s->tuning.discovery_interval));
    // The names are kept for the whole process: a view outlives the item.
    auto dispatch = [&](actask::task_sender::MailboxBox<P2PTransport> item) -> asio::awaitable<void> {
      if (log->should_log(spdlog::level::debug)) log->debug("Received message in task {}", name);
      const std::string_view message = item->message_type_name();
      auto r = co_await actask::task_sender::MailboxItem<P2PTransport>::handle(std::move(item), *self);
      if (!r) log->error("could not dispatch envelope for message {}: {}", message, r.error().display());
    };
    // A network event is handled in place: its handler does not suspend, so it needs no envelope.
    auto dispatch_event = [&](behaviour::NetworkEvent ev) {
      if (log->should_log(spdlog::level::debug)) log->debug("Received message in task {}", name);
      auto r = s->on_network_event(std::move(ev));
      if (!r)
        log->error("could not dispatch envelope for message {}: {}",
                   actask::util::full_type_name<behaviour::NetworkEvent>(), r.error().display());
    };
    auto envelope = [](auto message) -> actask::task_sender::MailboxBox<P2PTransport> {
      return std::make_unique<actask::task_sender::Envelope<P2PTransport, decltype(message)>>(
          std::move(message), runtime::Span(), std::source_location::current());
    };
    for (;;) {
      // Fixed order: stop, discovery timer, mailbox, network.
      std::optional<actask::task_sender::MailboxBox<P2PTransport>> item;
      std::optional<behaviour::NetworkEvent> event;
      bool tick = false;
      if (timer) {
        auto next = co_await runtime::select(stop, *timer, mailbox, events);
        if (next.index() == 0) break;
        if (next.index() == 1) tick = true;
        if (next.index() == 2) {
          if (!std::get<2>(next)) break;
          item = std::move(*std::get<2>(next));
        }
        if (next.index() == 3) event = std::move(std::get<3>(next));
      } else {
        auto next = co_await runtime::select(stop, mailbox, events);
        if (next.index() == 0) break;
        if (next.index() == 1) {
          if (!std::get<1>(next)) break;
          item = std::move(*std::get<1>(next));
        }
        if (next.index() == 2) event = std::move(std::get<2>(next));
      }
      if (tick) {
        timer.reset();
        if (s->node_discovery_disabled) {
          log->debug("Node discovery is disabled");
          continue;
        }
        log->debug("Node discovery tick in task {}", name);
        auto env = envelope(discovery::NodeDiscoveryEvent{});
        const std::string_view message = env->message_type_name();
        auto r = co_await actask::task_sender::MailboxItem<P2PTransport>::handle(std::move(env), *self);
        if (!r)
          log->error("could not dispatch envelope in node discovery for message {}: {}", message, r.error().display());
        timer.emplace(clock->timer_at(ex, clock->now() + s->tuning.discovery_interval));
        continue;
      }
      if (item) co_await dispatch(std::move(*item));
      if (event) dispatch_event(std::move(*event));
    }
    log->debug("Stopping run loop for task {}", name);
    // Whatever is still queued is answered "transport stopped", not dropped unanswered.
    s->stopped = true;
    // The listeners and connections close before the mailbox does, so that whoever waits for the
    // end of the mailbox finds the ports free and no exchange of the transport still waiting on a
    // connection: each has been woken with its error, and may end even if the runtime stops now.
    if (s->swarm) co_await s->swarm->swarm().stop();
    mailbox.close();
    for (;;) {
      auto left = mailbox.try_receive();
      if (!left) break;
      (void)co_await actask::task_sender::MailboxItem<P2PTransport>::handle(std::move(*left), *self);
    }
    co_return true;
  };
  (void)co_await asio::co_spawn(s_->swarm->executor(), body(this, mailbox, stop, name), asio::use_awaitable);
  co_return std::nullopt;
}

std::function<void()> P2PTransport::forced_stop() const {
  return [weak = s_->swarm ? s_->swarm->swarm_handle() : std::weak_ptr<p2p::Swarm>()] {
    auto swarm = weak.lock();
    if (!swarm) return;
    // The task holds the swarm until the stop has returned; the swarm's `stop` is idempotent, so a
    // run that stops it too at the same time does no harm.
    auto stopping = [](std::shared_ptr<p2p::Swarm> swarm) -> asio::awaitable<void> { co_await swarm->stop(); };
    const auto ex = swarm->executor();
    asio::co_spawn(ex, stopping(std::move(swarm)), asio::detached);
  };
}

asio::awaitable<std::expected<void, GeneralError>> P2PTransport::stop() {
  auto body = [](State* s) -> asio::awaitable<void> {
    s->stopped = true;
    s->answer_all_stopped();
    if (s->swarm) co_await s->swarm->swarm().stop();  // stopped by the run loop already, unless it failed
  };
  co_await asio::co_spawn(s_->swarm->executor(), body(s_.get()), asio::use_awaitable);
  co_return std::expected<void, GeneralError>{};
}

void P2PTransport::State::answer_all_stopped() {
  const std::string text(kStopped);
  auto stopped_query = [&] {
    return discovery::msg::Query::Response(
        std::unexpected(discovery::QueryFailure{discovery::QueryFailure::ValueSendError{text}}));
  };
  for (auto& [id, q] : pending_discovery_queries) std::move(q.reply).send(stopped_query());
  pending_discovery_queries.clear();
  for (auto& [id, p] : pending_request_value) std::move(p.reply).send(std::unexpected(GeneralError(text)));
  pending_request_value.clear();
  for (auto& [peer, window] : windows)
    for (auto& p : window.waiting) std::move(p.reply).send(std::unexpected(GeneralError(text)));
  windows.clear();
  for (auto& [id, q] : pending_request_value_discover) std::move(q.reply).send(stopped_query());
  pending_request_value_discover.clear();
  answer_provider_queries_stopped();
  for (auto& [id, p] : retries->sends) std::move(p.reply).send(std::unexpected(GeneralError(text)));
  retries->sends.clear();
  for (auto& [id, q] : retries->queries) std::move(q.reply).send(stopped_query());
  retries->queries.clear();
  for (auto& [id, w] : retries->wakes) w->trigger();
  retries->wakes.clear();
  // The delivery task answers what still waits for room in the inbound queue.
  if (delivery) delivery->stop();
}

actask::task::HandleResult<P2PTransport> P2PTransport::handle(behaviour::NetworkEvent ev) {
  co_return s_->on_network_event(std::move(ev));
}

std::expected<void, GeneralError> P2PTransport::State::on_network_event(behaviour::NetworkEvent ev) {
  const auto span = spans::make("transport.p2p.handle.swam_event", [&] {
    return runtime::Span::Fields{{"self", fmt()}};
  });
  const auto entered = span.enter();
  State* s = this;
  if (auto* se = std::get_if<p2p::SwarmEvent>(&ev)) return s->on_swarm_event(std::move(*se));
  auto& ce = std::get<behaviour::ComposedEvent>(ev);
  std::expected<void, GeneralError> r;
  switch (ce.index()) {
    case 0:
      s->on_identify_event(std::move(*std::get<0>(ce)));
      break;
    case 1:
      log()->debug("Unmanaged relay server event: {}", std::get<1>(ce).index());
      break;
    case 2:
      if (std::holds_alternative<p2p::relay::client_event::ReservationAccepted>(std::get<2>(ce)))
        log()->debug("Relay circuit reservation accepted");
      else
        log()->debug("Unmanaged relay client event {}", std::get<2>(ce).index());
      break;
    case 3:
      r = s->on_transport_event(std::move(std::get<3>(ce)));
      break;
    case 4:
      s->on_discover_event(std::move(std::get<4>(ce)));
      break;
    case 5:
      r = s->on_kad_event(std::move(std::get<5>(ce)));
      break;
    case 6: {
      auto& f = std::get<6>(ce);
      log()->error("Could not start listening on relayed multiaddr {}: {}", f.address.to_string(), f.error.display());
      s->listening_via_relay = false;
      break;
    }
  }
  if (!r) log()->error("Failed to handle message: {}", r.error().display());
  return r;
}

}  // namespace p2p_transport
