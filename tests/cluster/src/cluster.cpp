#include "test_cluster/cluster.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/uuid/random_generator.hpp>
#include <nlohmann/json.hpp>

#include "node.hpp"
#include "runtime/runtime.hpp"
#include "seed.hpp"
#include "test_cluster/descriptor.hpp"

namespace test_cluster {

namespace asio = boost::asio;

struct Cluster::State {
  std::shared_ptr<SharedState> shared = std::make_shared<SharedState>();
  std::unique_ptr<runtime::Runtime> runtime = std::make_unique<runtime::Runtime>(1);
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<p2p::Multiaddr> bootnodes;
  std::vector<p2p::PeerId> peers;
  std::vector<p2p::Multiaddr> forgers;
  bool stopped = false;

  // The chain client's strand belongs to the worker's io_context: it goes first.
  ~State() {
    if (shared) shared->payments.reset();
  }

  // Closes every node on its own strand, then drops the nodes on the worker once their handlers
  // have ended: a handler resumes after the close (a refused send, a payment check that was under
  // way) and still reads its node.
  void shutdown() {
    for (auto& n : nodes) {
      asio::co_spawn(
          n->executor(),
          [&n]() -> Task<void> {
            n->close();
            co_return;
          },
          asio::use_future)
          .get();
    }
    on_worker([this]() -> Task<void> {
      asio::steady_timer poll(co_await asio::this_coro::executor);
      while (!std::ranges::all_of(nodes, [](const auto& n) { return n->idle(); })) {
        poll.expires_after(std::chrono::milliseconds(2));
        co_await poll.async_wait(asio::use_awaitable);
      }
      shared->nodes.clear();
      shared->outsiders.clear();
      nodes.clear();
      co_return;
    });
  }

  // Runs `f` on the worker and waits for it: nodes are built, joined and closed there.
  template <class F>
  void on_worker(F f) {
    return asio::co_spawn(runtime->executor(), std::move(f), asio::use_future).get();
  }
};

Cluster::Cluster(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::expected<void, ClusterError> Cluster::seed_item(const Uuid& store,
                                                     cvm_runtime::permissions::Permissions permissions,
                                                     const std::map<std::string, std::int64_t>& integers,
                                                     bool unsigned_values) {
  if (state_->stopped) return std::unexpected(ClusterError{"the cluster is stopped"});
  std::expected<void, std::string> seeded;
  state_->on_worker([&]() -> Task<void> {
    seeded = test_cluster::seed_item(*state_->shared, store, permissions, integers, unsigned_values);
    co_return;
  });
  if (!seeded) return std::unexpected(ClusterError{seeded.error()});
  return {};
}
Cluster::~Cluster() { stop(); }

std::expected<std::unique_ptr<Cluster>, ClusterError> Cluster::start(ClusterConfig config) {
  if (config.nodes == 0) return std::unexpected(ClusterError{"a cluster needs at least one node"});
  if (config.polynomial_degree >= config.nodes)
    return std::unexpected(ClusterError{"the polynomial degree must be below the number of nodes"});
  if (config.base_port != 0 && config.base_port + config.nodes - 1 > 65535)
    return std::unexpected(ClusterError{"the node ports run past 65535"});
  auto state = std::make_unique<State>();
  auto& shared = *state->shared;
  shared.config = config;
  shared.cluster_id = config.cluster_id ? *config.cluster_id : boost::uuids::random_generator()();
  shared.descriptor_key = "ClusterDescriptor_" + cvm_runtime::uuid_text(shared.cluster_id);

  auto ex = state->runtime->executor();
  auto payments = PaymentCheck::make(ex, config.chain, config.request_timeout);
  if (!payments) return std::unexpected(ClusterError{payments.error()});
  shared.payments = std::move(*payments);
  std::optional<ClusterError> failure;
  State* st = state.get();
  st->on_worker([&, st]() -> Task<void> {
    for (std::size_t i = 0; i < config.nodes; ++i) {
      const Behaviour b = i < config.behaviours.size() ? config.behaviours[i] : Behaviour::Honest;
      auto node = std::make_unique<Node>(ex, i, b, st->shared);
      const std::uint16_t port = config.base_port == 0 ? 0 : static_cast<std::uint16_t>(config.base_port + i);
      auto bound = node->listen(port);
      if (!bound) {
        st->nodes.push_back(std::move(node));  // closed by the shutdown below, like the others
        failure = ClusterError{"node " + std::to_string(i) + " cannot listen on 127.0.0.1 port " +
                               std::to_string(port) + ": " + bound.error().display()};
        co_return;
      }
      st->peers.push_back(node->peer_id());
      st->bootnodes.push_back(bound->with(p2p::multiaddr_component::P2p{node->peer_id()}));
      st->nodes.push_back(std::move(node));
    }
    // Outsiders: listed among the bootnodes, so that clients reach them, but no party of the cluster.
    for (std::size_t k = 0; k < config.outsiders && !failure; ++k) {
      auto node = std::make_unique<Node>(ex, config.nodes + k, Behaviour::Honest, st->shared);
      auto bound = node->listen(0);
      if (!bound) failure = ClusterError{"an outsider cannot listen on 127.0.0.1: " + bound.error().display()};
      if (bound) st->bootnodes.push_back(bound->with(p2p::multiaddr_component::P2p{node->peer_id()}));
      st->nodes.push_back(std::move(node));
    }
    // Descriptor forgers: provide the key with a descriptor of their own, reached only through the DHT.
    for (std::size_t k = 0; k < config.descriptor_forgers && !failure; ++k) {
      auto node =
          std::make_unique<Node>(ex, config.nodes + config.outsiders + k, Behaviour::ForgedDescriptor, st->shared);
      auto bound = node->listen(0);
      if (!bound) failure = ClusterError{"a forger cannot listen on 127.0.0.1: " + bound.error().display()};
      if (bound) st->forgers.push_back(bound->with(p2p::multiaddr_component::P2p{node->peer_id()}));
      st->nodes.push_back(std::move(node));
    }
    co_return;
  });
  if (failure) {
    state->shutdown();
    return std::unexpected(*failure);
  }

  for (std::size_t i = 0; i < state->nodes.size(); ++i) {
    if (i >= config.nodes + config.outsiders) continue;  // a descriptor forger
    if (i >= config.nodes) {
      shared.outsiders.push_back(state->nodes[i].get());
      continue;
    }
    shared.parties.push_back(state->nodes[i]->party());
    shared.nodes.push_back(state->nodes[i].get());
  }
  shared.leader = state->nodes.front()->party();
  DescriptorFields d;
  d.id = shared.cluster_id;
  for (const auto& p : state->peers) d.parties.push_back(p.to_base58());
  d.leader = state->peers.front().to_base58();
  d.prime = config.prime;
  d.polynomial_degree = config.polynomial_degree;
  d.kappa = config.kappa;
  d.batch_sizes.fill(64);
  shared.descriptor = encode_descriptor(d);
  if (!state->forgers.empty()) {
    DescriptorFields forged = d;
    forged.parties.clear();
    for (const auto& a : state->forgers) forged.parties.push_back(a.peer_id()->to_base58());
    forged.leader = forged.parties.front();
    forged.polynomial_degree = 0;
    shared.forged_descriptor = encode_descriptor(forged);
  }

  std::vector<std::pair<p2p::PeerId, p2p::Multiaddr>> others;
  for (std::size_t i = 0; i < state->peers.size(); ++i) others.emplace_back(state->peers[i], state->bootnodes[i]);
  for (const auto& a : state->forgers) others.emplace_back(*a.peer_id(), a);
  for (auto& n : state->nodes) {
    asio::co_spawn(n->executor(), n->join(others, shared.descriptor_key), asio::use_future).get();
  }
  return std::unique_ptr<Cluster>(new Cluster(std::move(state)));
}

void Cluster::stop() {
  if (!state_ || state_->stopped) return;
  state_->stopped = true;
  state_->shutdown();
  state_->shared->payments.reset();
  state_->runtime.reset();
}

const Uuid& Cluster::id() const { return state_->shared->cluster_id; }
std::string Cluster::descriptor_key() const { return state_->shared->descriptor_key; }
const std::vector<std::uint8_t>& Cluster::descriptor() const { return state_->shared->descriptor; }
std::vector<p2p::Multiaddr> Cluster::bootnodes() const { return state_->bootnodes; }
std::vector<p2p::PeerId> Cluster::peers() const { return state_->peers; }
std::vector<p2p::Multiaddr> Cluster::forgers() const { return state_->forgers; }
const p2p::PeerId& Cluster::leader() const { return state_->peers.front(); }
const ClusterConfig& Cluster::config() const { return state_->shared->config; }
std::size_t Cluster::store_failures_told() const { return state_->shared->store_failures_told.load(); }
std::size_t Cluster::program_uploads() const { return state_->shared->program_uploads.load(); }

std::string Cluster::json_line() const {
  nlohmann::json j;
  j["cluster_id"] = cvm_runtime::uuid_text(id());
  j["bootnodes"] = nlohmann::json::array();
  for (const auto& a : state_->bootnodes) j["bootnodes"].push_back(a.to_string());
  j["peer_ids"] = nlohmann::json::array();
  for (const auto& p : state_->peers) j["peer_ids"].push_back(p.to_base58());
  j["leader"] = leader().to_base58();
  j["prime"] = std::string(math::variant_name(config().prime));
  j["polynomial_degree"] = config().polynomial_degree;
  return j.dump();
}

std::expected<Uuid, ClusterError> Cluster::deal_computation(const p2p::PeerId& result_party,
                                                            const std::map<std::string, std::uint64_t>& outputs,
                                                            std::chrono::milliseconds compute_time,
                                                            std::chrono::milliseconds limit) {
  if (state_->stopped) return std::unexpected(ClusterError{"the cluster is stopped"});
  auto dealt =
      asio::co_spawn(state_->runtime->executor(),
                     test_cluster::deal_computation(state_->shared, result_party, outputs, compute_time, limit),
                     asio::use_future)
          .get();
  if (!dealt) return std::unexpected(ClusterError{std::move(dealt.error())});
  return *dealt;
}

}  // namespace test_cluster
