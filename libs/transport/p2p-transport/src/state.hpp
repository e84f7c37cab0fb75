// The transport task's state and the helpers its handler files share. Private to the library.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "cvm_runtime/services/transport/provider/p2p_error.hpp"
#include "p2p_transport/metrics.hpp"
#include "p2p_transport/p2p.hpp"
#include "peer_id_texts.hpp"
#include "runtime/log.hpp"
#include "runtime/span.hpp"

namespace p2p_transport {

using cvm_runtime::services::transport::provider::P2PError;
using p2p::Multiaddr;
using p2p::PeerId;

// Looked up once: loggers live as long as the process.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = runtime::log::lasting("p2p_transport::p2p");
  return logger;
}

inline constexpr std::string_view kStopped = "transport stopped";

struct PendingSend {
  SendTransportMessage msg;
  P2PTransport::SendReply reply;
  std::uint64_t retries;
  runtime::Span origin;  // the span it was sent in: its retries are posted in it again
};

// What waits in the delivery queue: a node's message with the channel of its acknowledgement, or
// a message to ourselves with its sender's reply.
struct Delivery {
  ReceiveTransportMessage msg;
  std::variant<std::pair<PeerId, behaviour::ResponseChannel>, P2PTransport::SendReply> ack;
};

// Delivery into the inbound queue, shared by the transport task, its delivery task and the
// connections' strands, where a node's message is handed over as it arrives (any thread).
//
// A message goes into the inbound queue at once, and is acknowledged there, when no earlier one
// waits for room; else it waits in the backlog, in order, for the delivery task (`delivery_loop`).
// Both use the one handle of the inbound queue, so the queue holds back the same number either way.
class DeliveryShared {
 public:
  // Takes the two ends at construction: the inbound queue and the backlog's sending end.
  DeliveryShared(InboundSender out, runtime::mpsc::Sender<Delivery> backlog);

  // Into the inbound queue or the backlog; false when refused (the backlog is full, the queue has
  // ended, or the transport has stopped): a message to ourselves is then answered with the reason,
  // a node's message is left unacknowledged.
  bool deliver(Delivery d);

  // For the delivery task, with a message of the backlog: into the inbound queue, or the message back
  // when there is no room yet; the reason it cannot go when the queue has ended or the transport has
  // stopped.
  struct Attempt {
    bool delivered = false;
    std::optional<ReceiveTransportMessage> back;
    std::string failure;
  };
  Attempt attempt(ReceiveTransportMessage msg);

  // Whatever comes later is refused; the delivery task refuses its backlog and ends.
  void stop();

 private:
  std::mutex mutex_;
  bool stopping_ = false;
  std::optional<InboundSender> out_;
  std::optional<runtime::mpsc::Sender<Delivery>> backlog_;
  std::size_t waiting_ = 0;  // messages put into the backlog and not yet done with by the delivery task
};

// The delivery task on `ex`: takes the backlog's messages in order, each once the inbound queue has
// room, and ends with the backlog.
void start_delivery_loop(const boost::asio::any_io_executor& ex, runtime::mpsc::Receiver<Delivery> backlog,
                         std::shared_ptr<DeliveryShared> shared);

// A select source that becomes ready once triggered: ends a retry's wait when the task stops.
class Wake {
 public:
  using output_type = std::monostate;
  struct State {
    std::mutex mutex;
    bool set = false;
    std::shared_ptr<runtime::detail::Notify> waker;
    void trigger() {
      std::shared_ptr<runtime::detail::Notify> w;
      {
        std::lock_guard lock(mutex);
        set = true;
        w = waker;
      }
      if (w) w->notify();
    }
  };
  explicit Wake(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::optional<std::monostate> poll() {
    std::lock_guard lock(s_->mutex);
    if (s_->set) return std::monostate{};
    return std::nullopt;
  }
  void set_waker(std::shared_ptr<runtime::detail::Notify> n) {
    std::lock_guard lock(s_->mutex);
    s_->waker = std::move(n);
  }
  void reset_waker() { set_waker(nullptr); }

 private:
  std::shared_ptr<State> s_;
};

// Retries waiting on their timers, so that stopping can answer them.
struct RetryTable {
  std::map<std::uint64_t, std::shared_ptr<Wake::State>> wakes;
  std::uint64_t next = 0;
  std::map<std::uint64_t, PendingSend> sends;
  std::map<std::uint64_t, discovery::PendingDiscoveryQuery> queries;
};

enum class ConnectStatus { Dialing, Connected, NotWhitelisted };
struct ConnectError {
  std::optional<p2p::Error> dial;  // none: no peer id in the request
  std::string display() const { return dial ? "dial error: " + dial->display() : "no peer id in dial request"; }
  bool no_addresses() const { return dial && dial->cause().starts_with("no addresses"); }
};

struct P2PTransport::State {
  std::optional<actask::TaskSender<P2PTransport>> handler;
  std::optional<InboundSender> transport_sender;
  std::optional<Multiaddr> websocket_listen_address;
  std::unique_ptr<behaviour::ComposedBehaviour> swarm;
  std::set<PeerId> dialing_peers;
  std::map<behaviour::RequestId, PendingSend> pending_request_value;
  // By peer: its requests awaiting an acknowledgement and the sends waiting for their turn
  // (`TransportTuning::requests_in_flight_per_peer`).
  struct PeerWindow {
    std::size_t in_flight = 0;
    std::deque<PendingSend> waiting;
  };
  std::map<PeerId, PeerWindow> windows;
  std::map<behaviour::QueryId, discovery::PendingDiscoveryQuery> pending_discovery_queries;
  std::map<behaviour::RequestId, discovery::PendingDiscoveryQuery> pending_request_value_discover;
  // Provider lookups and asks of one provider (provider_queries.cpp).
  std::map<behaviour::QueryId, actask::Reply<discovery::msg::FindProviders::Response>> pending_provider_lookups;
  std::map<behaviour::RequestId, actask::Reply<discovery::msg::AskProvider::Response>> pending_provider_asks;
  std::vector<PeerId> node_discovery_targets;
  PeerIdTexts discovery_peer_texts;  // the targets' texts, decoded once
  std::map<std::string, discovery::DiscoveredProvider> discovered_providers;
  std::vector<Multiaddr> bootnodes;
  std::optional<std::set<PeerId>> whitelist;
  ConnectionMode connection_mode;
  std::optional<std::vector<Multiaddr>> external_addresses;
  // Observed addresses, most recent last, each with the peers that reported it (at most 128).
  std::list<std::pair<Multiaddr, std::set<PeerId>>> observed_external_addresses;
  PeerId peer_id = PeerId::random();
  metrics::P2PMetrics metrics;
  bool node_discovery_disabled = true;
  bool listening_via_relay = false;

  TransportTuning tuning;
  boost::asio::any_io_executor pool;  // where the delivery task runs
  std::map<p2p::ConnectionId, Multiaddr> connection_addresses;
  std::shared_ptr<RetryTable> retries = std::make_shared<RetryTable>();
  // Made with the task (`make_delivery`); the delivery task starts with the transport, or with the
  // first message to ourselves before it.
  std::shared_ptr<DeliveryShared> delivery;
  std::optional<runtime::mpsc::Receiver<Delivery>> backlog;
  bool stopped = false;
  std::mt19937_64 rng{std::random_device{}()};
  // The running task's name ("P2PTransport<0x...>"), known once it starts.
  std::string task_name = "P2PTransport";

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // A transport that never stopped still ends its delivery task.
  ~State() {
    if (delivery) delivery->stop();
  }

  std::string fmt() const;

  // Sending (send.cpp).
  std::expected<void, Error> attempt_send(SendTransportMessage msg, std::uint64_t retries, SendReply reply,
                                          runtime::Span origin);
  std::expected<void, Error> attempt_send_in_span(SendTransportMessage msg, std::uint64_t retries, SendReply reply);
  std::expected<ConnectStatus, ConnectError> request_connect(const PeerId& peer, std::vector<Multiaddr> addresses);
  // With `until_connected`, the retry also goes as soon as a connection to that peer is up.
  void schedule_send_retry(SendTransportMessage msg, SendReply reply, std::uint64_t retries,
                           std::chrono::nanoseconds delay, runtime::Span origin,
                           const PeerId* until_connected = nullptr);
  // Sends waiting for a connection being dialled (their keys in `retries`), by peer.
  std::map<PeerId, std::vector<std::uint64_t>> sends_awaiting_connection;
  void on_connected(const PeerId& peer);
  void exhaust_send(SendTransportMessage msg, SendReply reply);
  // One of the peer's requests was answered or failed: the next waiting sends go.
  void release_window(const PeerId& peer);
  std::expected<void, Error> on_transport_event(behaviour::TransportEvent ev);
  void make_delivery(InboundSender out, std::size_t capacity);
  void start_delivery();
  bool deliver(Delivery d);
  // A node's message, on any thread (where its stream is served, or the task's strand).
  static bool take_node_message(DeliveryShared& delivery, const PeerId& peer, core::SharedBytes payload,
                                behaviour::ResponseChannel channel);

  // Discovery (discovery.cpp).
  void attempt_query(discovery::msg::Query msg, std::uint64_t retries, QueryReply reply);
  void attempt_query_in_span(discovery::msg::Query msg, std::uint64_t retries, QueryReply reply);
  std::expected<void, Error> schedule_node_discovery(discovery::msg::ScheduleNodeDiscovery msg);
  void schedule_query_retry(discovery::msg::Query msg, QueryReply reply, std::uint64_t retries,
                            std::chrono::nanoseconds delay);
  void exhaust_query(discovery::msg::Query msg, QueryReply reply);
  void requeue_query(discovery::PendingDiscoveryQuery q);
  std::expected<void, Error> on_kad_event(behaviour::KadEvent ev);
  void on_discover_event(behaviour::DiscoverEvent ev);
  std::expected<void, Error> node_discovery_tick();
  // Provider queries (provider_queries.cpp): each takes the event when it is one of its own.
  bool answer_provider_lookup(behaviour::kad_event::Providers& found);
  bool answer_provider_ask(behaviour::DiscoverEvent& ev);
  void answer_provider_queries_stopped();

  // Network (network.cpp).
  std::expected<void, Error> listen();
  std::expected<void, Error> register_node();
  std::expected<void, Error> on_network_event(behaviour::NetworkEvent ev);
  std::expected<void, Error> on_swarm_event(p2p::SwarmEvent ev);
  void on_identify_event(p2p::identify::Event ev);
  void relayed_listen(const PeerId& candidate);

  void answer_all_stopped();
};

}  // namespace p2p_transport
