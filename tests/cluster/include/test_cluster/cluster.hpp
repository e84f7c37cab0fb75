// A local cluster of simulated nodes for tests and examples.
//
// One `Cluster` hosts N nodes in this process, each with its own Ed25519 identity and its own swarm
// listening on 127.0.0.1; node 0 is the leader. Every node speaks the client's wire messages over
// "/transport-message/1" (each request is acknowledged at once, answers travel as requests of their
// own), runs Identify and Kademlia, provides the key "ClusterDescriptor_<id>" and answers
// "/discover-message/1" with the cluster's descriptor, so a client finds the cluster through any node
// given as a bootnode.
//
// The cluster uses the wire-message types and the platform layers only, never the client's
// operation logic, so that it checks the client instead of agreeing with it.
//
// Threads: the nodes run on one worker thread owned by the cluster. `start` returns once every node
// listens and provides the descriptor key (or fails); the accessors may be called from any thread;
// `stop` (also run by the destructor) closes every node and joins the worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/uuid.hpp"
#include "math/modular/encoding.hpp"
#include "p2p/multiaddr.hpp"
#include "p2p/peer_id.hpp"
#include "test_cluster/behaviour.hpp"

namespace test_cluster {

using cvm_runtime::Uuid;

// The chain the nodes check payment proofs against: its JSON-RPC endpoint, the payments contract
// (0x-prefixed hexadecimal address) and the price in wei a booking must have paid.
struct ChainConfig {
  std::string rpc_url;
  std::string payments_contract;
  std::uint64_t price_wei = 100'000'000'000'000'000ull;
};

struct ClusterConfig {
  std::size_t nodes = 5;
  std::uint64_t polynomial_degree = 2;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint32_t kappa = 40;
  // Node i listens on base_port + i; 0 lets the system pick every port.
  std::uint16_t base_port = 0;
  // A fixed cluster id; a random one when absent.
  std::optional<Uuid> cluster_id{};
  // Peers that run like nodes and are listed among the bootnodes, but are no party of the cluster
  // (see `Behaviour::FailureFromOutside`).
  std::size_t outsiders = 0;
  // Peers that provide the descriptor key too, but answer with a forged descriptor naming
  // themselves as the parties (`Behaviour::ForgedDescriptor`); not among the bootnodes
  // (`Cluster::forgers`).
  std::size_t descriptor_forgers = 0;
  // How many unsolicited messages a node in the `FloodUnsolicited` mode sends per request.
  std::size_t flood_count = 1000;
  // Per node (by index); nodes without an entry are honest.
  std::vector<Behaviour> behaviours{};
  // How many computations each outsider announces in the `AnnouncementFlood` mode.
  std::size_t flood_announcements = 100;
  // How long a node in the `Late` mode waits before it answers.
  std::chrono::milliseconds late_delay{20'000};
  // Every request a node sends is bounded by this (chain requests included).
  std::chrono::milliseconds request_timeout{10'000};
  // Without a chain the nodes trust every payment proof; with one, each paid request's proof is
  // checked on it before any work is done.
  std::optional<ChainConfig> chain{};
};

struct ClusterError {
  std::string message;
  const std::string& display() const { return message; }
};

class Cluster {
 public:
  static std::expected<std::unique_ptr<Cluster>, ClusterError> start(ClusterConfig config = {});
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  const Uuid& id() const;
  // "ClusterDescriptor_" followed by the id in hyphenated lower-case form.
  std::string descriptor_key() const;
  // The stored form of the descriptor, as the discover protocol answers it.
  const std::vector<std::uint8_t>& descriptor() const;
  // Listen addresses of the nodes (then of the outsiders), each with its /p2p component; any of
  // them serves as a bootnode.
  std::vector<p2p::Multiaddr> bootnodes() const;
  std::vector<p2p::PeerId> peers() const;
  // Listen addresses of the descriptor forgers, each with its /p2p component.
  std::vector<p2p::Multiaddr> forgers() const;
  const p2p::PeerId& leader() const;
  const ClusterConfig& config() const;
  // One JSON object on one line: cluster id, bootnodes, peer ids, leader, prime, degree.
  std::string json_line() const;

  // Test support: puts the item `store` on every node as a completed store of these integers
  // (signed, or unsigned when `unsigned_values`) with `permissions` would leave it. An empty map
  // gives an item without secrets.
  std::expected<void, ClusterError> seed_item(const Uuid& store, cvm_runtime::permissions::Permissions permissions,
                                              const std::map<std::string, std::int64_t>& integers,
                                              bool unsigned_values = false);

  // Test support: how many failed store results the nodes have received from the dealer, in all.
  std::size_t store_failures_told() const;
  // Test support: how many signed programs the nodes have received, in all.
  std::size_t program_uploads() const;
  // Test support: node 0 deals a computation whose outputs (secret integers, by name) go to the
  // peer `result_party`, as a dealer that reads the protocol to the letter does: it announces the
  // computation with the degree field 1, every node sends its shares of the outputs (on polynomials
  // of the cluster's degree) and then its success `compute_time` later, and the dealer is done once
  // every result party has reported success (the report of its result side's start counts), or
  // fails with "timed out" after `limit`. Blocks until the dealer is done: the computation's
  // identifier, or the dealer's failure. The U64 safe prime only.
  std::expected<Uuid, ClusterError> deal_computation(const p2p::PeerId& result_party,
                                                     const std::map<std::string, std::uint64_t>& outputs,
                                                     std::chrono::milliseconds compute_time,
                                                     std::chrono::milliseconds limit);

  // Closes every node and joins the worker; idempotent.
  void stop();

  struct State;

 private:
  explicit Cluster(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace test_cluster
