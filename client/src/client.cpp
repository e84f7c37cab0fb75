#include "client/client.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "actask/connect.hpp"
#include "actask/rt.hpp"
#include "build_info/build_info.hpp"
#include "client/detail/construction.hpp"
#include "client/detail/identity_claim.hpp"
#include "client/detail/services.hpp"
#include "client/lifetime.hpp"
#include "client/managers/result/manager.hpp"
#include "client/transport/discovery_transport.hpp"
#include "core/secret_bytes.hpp"
#include "cvm_runtime/handlers/transport.hpp"
#include "cvm_runtime/manager/admission.hpp"
#include "cvm_runtime/managers/start.hpp"
#include "cvm_runtime/services/transport/task_transport_service.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "payments/payer.hpp"
#include "tracing/init.hpp"

namespace corvane_client {

namespace {

constexpr std::size_t kInboundCapacity = 4000;
constexpr std::size_t kMailboxCapacity = 4000;

using p2p_transport::P2PTransport;
using ReceiveTransportMessage = cvm_runtime::services::transport::provider::ReceiveTransportMessage;
using managers::dealer::DealerContext;
using managers::dealer::DealerManager;
using managers::result::ResultManager;

// Wipes the key material of the parameters when construction returns, whatever step it ended at:
// the payer takes the wallet key (wiping this copy) only once the steps before it have succeeded.
struct WipeOnReturn {
  ClientParameters& p;
  ~WipeOnReturn() {
    core::secure_wipe(p.payments.private_key.data(), p.payments.private_key.size());
    p.node_key.wipe();
  }
};

}  // namespace

namespace detail {

std::expected<basic_types::PartyId, actask::GeneralError> party_from_node_key(
    const p2p_transport::NodePrivateKey& key) {
  auto peer = p2p_transport::keypair_utils::peer_id_from_private_key(key);
  if (!peer)
    return std::unexpected(actask::GeneralError::wrap("creating peer id from private key", std::move(peer.error())));
  return basic_types::PartyId(peer->bytes());
}

Client make_client(basic_types::PartyId party_id, cvm_runtime::users::UserId user_id,
                   std::unique_ptr<client_metrics::ClientMetrics> metrics,
                   actask::TaskSender<managers::dealer::DealerManager> dealer,
                   std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> cluster_discovery,
                   std::optional<user_keypair::UserKeypair> user_key, std::shared_ptr<ClientLifetime> lifetime,
                   boost::asio::io_context* home) {
  return Client(std::move(party_id), std::move(user_id), std::move(metrics),
                std::make_unique<Client::Services>(Client::Services{std::move(dealer), std::move(cluster_discovery)}),
                std::move(user_key), std::move(lifetime), home);
}

std::expected<Constructed, actask::GeneralError> construct(runtime::Runtime& runtime, ClientParameters p,
                                                           p2p_transport::TransportTuning tuning) {
  // Tracing, once per process: the first construction reads the environment; whatever it finds, a
  // construction goes on.
  tracing::setup_once();
  WipeOnReturn wipe{p};
  // Every task started below is entered here; on a failed step the lifetime goes with the
  // construction and ends what it had started (the transport with its listening ports).
  auto lifetime = std::make_shared<ClientLifetime>(runtime);
  // Inbound queue and transport.
  // The client's tasks hand messages to one another all the time: they live on one worker, where a
  // hand-off takes no lock and wakes no thread. Another client of the process goes to the next worker.
  runtime::Runtime::Home home(runtime);
  // A node's next message to a running result action may come as late as the action's idle limit
  // after the last exchange, and a client that only dials cannot be dialled back: its connections
  // are kept at least that long after their last exchange, so that no such message finds its
  // connection gone.
  tuning.connection_keep_alive =
      std::max(tuning.connection_keep_alive,
               std::chrono::duration_cast<std::chrono::milliseconds>(p.result_settings.action_idle_limit));
  auto [inbound_tx, inbound_rx] = runtime::mpsc::channel<ReceiveTransportMessage>(kInboundCapacity);
  std::function<void()> transport_forced_stop;
  auto spawned =
      actask::rt::try_spawn<P2PTransport>(runtime, kMailboxCapacity, [&](actask::TaskSender<P2PTransport>& self) {
        auto params = P2PTransport::Params{}
                          .with_transport_sender(inbound_tx)
                          .with_handler(self)
                          .with_private_key(p.node_key)
                          .with_connection_mode(p.connection_mode)
                          .with_bootnodes(p.bootnodes);
        if (p.whitelist) params = std::move(params).with_whitelist(*p.whitelist);
        auto made = P2PTransport::make(std::move(params), home.context().get_executor(), tuning);
        if (made) transport_forced_stop = made->forced_stop();
        return made;
      });
  if (!spawned) return std::unexpected(std::move(spawned.error()));
  actask::TaskSender<P2PTransport> transport = std::move(*spawned);
  lifetime->add_task(transport);
  // Should the transport's run not get as far as closing its connections in time (stuck behind its
  // work), the lifetime closes them from outside.
  lifetime->add_forced_stop(std::move(transport_forced_stop));

  // The client's party: the peer identifier of the node key.
  auto party = party_from_node_key(p.node_key);
  if (!party) {
    return std::unexpected(std::move(party.error()));
  }
  basic_types::PartyId party_id = std::move(*party);
  // One live client per identity in the process.
  auto claim = detail::claim_identity({party_id.bytes().begin(), party_id.bytes().end()});
  if (!claim) return std::unexpected(std::move(claim.error()));
  lifetime->hold_until_ended(std::move(*claim));

  auto transport_service =
      std::make_shared<cvm_runtime::services::transport::TaskTransportService<P2PTransport>>(transport.mailbox);
  auto discovery_built = cvm_runtime::services::cluster_discovery::ClusterDiscoveryBuilder()
                             .sender(std::make_shared<transport::P2PDiscoveryTransport>(transport.mailbox, p.bootnodes))
                             .build();
  if (!discovery_built) {  // only without a transport, which is always given here
    return std::unexpected(actask::GeneralError(discovery_built.error().display()));
  }
  std::shared_ptr<cvm_runtime::services::cluster_discovery::DiscoveryService> discovery = std::move(*discovery_built);
  cvm_runtime::handlers::RouterBuilder router(kInboundCapacity);

  // Components: compute events, payer, dealer context, managers.
  auto [events_tx, events_rx] = runtime::mpsc::channel<ComputeEvent>(kComputeEventCapacity);
  auto made =
      payments::payer::PayerImpl::make(payments::PrivateKeyText::take(p.payments.private_key), p.payments.chain_id,
                                       p.payments.rpc_endpoint, p.payments.payments_address);
  if (!made) return std::unexpected(actask::GeneralError::wrap("creating payer", std::move(made.error())));
  // The lifetime lets go of the worker's thread last, once the payer's run is over: that joins it.
  lifetime->hold_until_ended(made->worker().thread());
  auto payer = actask::rt::spawn<payments::payer::PayerImpl>(
      runtime, payments::payer::PayerImpl::kMailboxCapacity,
      [&](const actask::TaskSender<payments::payer::PayerImpl>&) { return std::move(*made); });
  lifetime->add_task(payer);
  auto payments_service = std::make_shared<
      cvm_runtime::services::payments::TaskPaymentsService<payments::payer::PayerImpl, payments::msg::BookService>>(
      payer.mailbox);
  DealerContext context =
      DealerContext::make(runtime, transport_service, party_id, discovery, std::move(payments_service));

  cvm_runtime::users::UserId user_id;
  if (p.user_key) {
    const auto& key = p.user_key->public_key();
    user_id = cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(key.data(), key.size()));
  }
  // The running compute-result actions and the placeholders of announcements being verified,
  // shared by the result manager and the router's check.
  managers::result::ComputeResultRegistry result_actions(runtime);
  managers::result::AnnouncedComputations announced;

  using Setup = cvm_runtime::managers::ManagersSetup<ComputeEventSender, DealerContext>;
  Setup setup{transport_service, party_id, kMailboxCapacity, events_tx, context};
  auto lookup = [context](const cvm_runtime::Uuid& id, const basic_types::PartyId& party) {
    return context.standing(id, party);
  };
  auto result_lookup = managers::result::result_party_lookup(result_actions, announced);
  auto dealer = cvm_runtime::managers::start_managers<DealerManager, ResultManager, ComputedResult>(
      runtime, router, std::move(setup),
      [](actask::TaskSender<DealerManager>& self, const Setup& s) { return DealerManager(self, s.manager_context); },
      [user_id, result_actions, announced, settings = p.result_settings, discovery, &lifetime](
          actask::TaskSender<ResultManager>& self, const Setup& s, auto storage) {
        lifetime->add_task(self);
        lifetime->add_task(storage->sender());
        return ResultManager(self, s.party, user_id, s.transport, result_actions, std::move(storage), s.compute_events,
                             settings, discovery, actask::system_clock(), announced);
      },
      cvm_runtime::manager::dealer_admission(lookup), cvm_runtime::manager::result_admission(result_lookup));

  lifetime->add_task(dealer);
  lifetime->add_stop([context, result_actions] {
    context.stop_actions();
    result_actions.stop_all();
  });
  lifetime->add_end([scheduled = context.scheduled] { return scheduled.ended(); });

  auto metrics = client_metrics::ClientMetrics::create(p.client_name);

  // Router and the connection of the inbound queue to it.
  auto router_task = std::move(router).spawn(runtime);
  lifetime->add_task(router_task);
  actask::rt::spawn_connect(runtime, std::move(inbound_rx), router_task.mailbox,
                            [](ReceiveTransportMessage m) { return m; });

  Client client = make_client(std::move(party_id), std::move(user_id), std::move(metrics), std::move(dealer),
                              std::move(discovery), std::move(p.user_key), std::move(lifetime), &home.context());
  return Constructed{std::move(client), std::move(events_rx), std::move(context)};
}

}  // namespace detail

std::expected<ClientAndEvents, actask::GeneralError> Client::create(runtime::Runtime& runtime,
                                                                    ClientParameters parameters) {
  auto built = detail::construct(runtime, std::move(parameters));
  if (!built) return std::unexpected(std::move(built.error()));
  return ClientAndEvents{std::move(built->client), std::move(built->compute_events)};
}

Client::Client(basic_types::PartyId party_id, cvm_runtime::users::UserId user_id,
               std::unique_ptr<client_metrics::ClientMetrics> metrics, std::unique_ptr<Services> services,
               std::optional<user_keypair::UserKeypair> user_key, std::shared_ptr<ClientLifetime> lifetime,
               boost::asio::io_context* home)
    : party_id_(std::move(party_id)),
      user_id_(std::move(user_id)),
      metrics_(std::move(metrics)),
      services_(std::move(services)),
      user_key_(std::move(user_key)),
      home_(home),
      lifetime_(std::move(lifetime)) {}

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

bool Client::closed() const { return lifetime_ && lifetime_->closed(); }

boost::asio::awaitable<std::expected<cvm_runtime::cluster_descriptor::ClusterDescriptor, actask::GeneralError>>
Client::cluster_information(cvm_runtime::Uuid cluster) {
  if (closed()) co_return std::unexpected(actask::GeneralError(std::string(kClosedText)));
  metrics_->send_event("cluster-information");
  auto lookup = services_->cluster_discovery->cluster_descriptor(cluster);
  auto descriptor = co_await std::move(lookup);
  if (!descriptor && closed()) co_return std::unexpected(actask::GeneralError(std::string(kClosedText)));
  co_return descriptor;
}

Client::~Client() {
  if (lifetime_) (void)lifetime_->end();
}

std::string version_text(std::string_view commit, std::uint64_t build_timestamp) {
  std::string date;
  const auto seconds = static_cast<std::time_t>(build_timestamp);
  std::tm tm{};
  if (build_timestamp <= static_cast<std::uint64_t>(253402300799ull) && gmtime_r(&seconds, &tm)) {
    date = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return fmt::format("client/0.1.0 (commit: {}; ts: {}; date: {})", commit, build_timestamp, date);
}

std::string build_version() {
  const auto info = build_info::get_build_info();
  return version_text(info.commit_hash, info.build_timestamp);
}

}  // namespace corvane_client
