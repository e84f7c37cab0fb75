// corvane-test-cluster: a local cluster of simulated nodes for examples and manual tests. Prints one
// JSON line (cluster id, bootnodes, peer ids) once every node listens, then runs until SIGINT or
// SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/string_generator.hpp>

#include "test_cluster/cluster.hpp"

namespace {

constexpr std::string_view kHelp = R"(Usage: corvane-test-cluster [options]

Runs a local cluster of simulated nodes on 127.0.0.1 and prints one JSON line:
{"cluster_id": ..., "bootnodes": [...], "peer_ids": [...], "leader": ..., ...}
Any bootnode address finds the cluster through "ClusterDescriptor_<cluster_id>".
Runs until SIGINT or SIGTERM.

Options:
  --nodes N             number of nodes (default 5); node 0 is the leader
  --degree D            polynomial degree of the sharing (default 2; below N)
  --prime P             u64, u128 or u256: the safe prime of the cluster (default u64)
  --base-port PORT      node i listens on PORT + i (default 0: ports chosen by the system);
                        fails when a port is taken
  --cluster-id UUID     a fixed cluster id (default: random)
  --behaviour I=MODE    node I behaves in MODE: honest, forge-identity,
                        shares-under-other-name, never-answer, answer-late, disagree,
                        oversized-frame, forged-compute-result, forged-announcement,
                        failure-from-outside (a no-op here: this program starts no
                        outsiders), own-reference-ids, wrong-store-share,
                        wrong-update-share, wrong-compute-share, wrong-retrieve-share,
                        retrieve-result-other-id, announce-twice, drop-output-shares,
                        garble-output-shares, announcement-flood (a no-op here, as
                        failure-from-outside), misnamed-result
                        (repeatable)
  --late-delay-ms MS    delay of answer-late nodes (default 20000)
  --chain URL           check every paid request's payment proof on the chain at this
                        JSON-RPC endpoint before doing the work (needs --payments-contract);
                        a proof that does not hold is refused with "payment verification
                        failed: " and the reason
  --payments-contract ADDRESS
                        0x-prefixed address of the payments contract on that chain
  --price-wei N         the least a booking must have paid (default 100000000000000000)
  --no-chain            trust payment proofs without checking them (the default; not
                        together with --chain)
  --help                this text
)";

bool parse_number(std::string_view text, unsigned long long max, unsigned long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const std::string s(text);
  out = std::strtoull(s.c_str(), &end, 10);
  return end && *end == '\0' && out <= max && s[0] != '-';
}

int usage_error(const std::string& message) {
  std::cerr << "corvane-test-cluster: " << message << "\n(see --help)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  test_cluster::ClusterConfig config;
  test_cluster::ChainConfig chain;
  bool no_chain = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    unsigned long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (arg == "--no-chain") {
      no_chain = true;
    } else if (arg == "--chain") {
      auto v = value();
      if (!v || v->empty()) return usage_error("--chain needs the JSON-RPC endpoint of the chain");
      chain.rpc_url = *v;
    } else if (arg == "--payments-contract") {
      auto v = value();
      if (!v || v->empty()) return usage_error("--payments-contract needs the contract's address");
      chain.payments_contract = *v;
    } else if (arg == "--price-wei") {
      auto v = value();
      if (!v || !parse_number(*v, ~0ull, n)) return usage_error("--price-wei needs a number");
      chain.price_wei = n;
    } else if (arg == "--nodes") {
      auto v = value();
      if (!v || !parse_number(*v, 254, n) || n == 0) return usage_error("--nodes needs a number from 1 to 254");
      config.nodes = n;
    } else if (arg == "--degree") {
      auto v = value();
      if (!v || !parse_number(*v, 253, n)) return usage_error("--degree needs a number");
      config.polynomial_degree = n;
    } else if (arg == "--base-port") {
      auto v = value();
      if (!v || !parse_number(*v, 65535, n)) return usage_error("--base-port needs a port number");
      config.base_port = static_cast<std::uint16_t>(n);
    } else if (arg == "--late-delay-ms") {
      auto v = value();
      if (!v || !parse_number(*v, 3'600'000, n)) return usage_error("--late-delay-ms needs a number");
      config.late_delay = std::chrono::milliseconds(n);
    } else if (arg == "--prime") {
      auto v = value();
      if (v == "u64") {
        config.prime = math::EncodedModulo::U64SafePrime;
      } else if (v == "u128") {
        config.prime = math::EncodedModulo::U128SafePrime;
      } else if (v == "u256") {
        config.prime = math::EncodedModulo::U256SafePrime;
      } else {
        return usage_error("--prime is u64, u128 or u256");
      }
    } else if (arg == "--cluster-id") {
      auto v = value();
      if (!v || v->size() != 36) return usage_error("--cluster-id needs a hyphenated UUID");
      try {
        config.cluster_id = boost::uuids::string_generator()(std::string(*v));
      } catch (const std::exception&) {
        return usage_error("--cluster-id needs a hyphenated UUID");
      }
    } else if (arg == "--behaviour") {
      auto v = value();
      const auto eq = v ? v->find('=') : std::string_view::npos;
      if (eq == std::string_view::npos || !parse_number(v->substr(0, eq), 253, n))
        return usage_error("--behaviour needs INDEX=MODE");
      auto mode = test_cluster::behaviour_from_name(v->substr(eq + 1));
      if (!mode) return usage_error("unknown behaviour " + std::string(v->substr(eq + 1)));
      if (config.behaviours.size() <= n) config.behaviours.resize(n + 1, test_cluster::Behaviour::Honest);
      config.behaviours[n] = *mode;
    } else {
      return usage_error("unknown argument " + std::string(arg));
    }
  }

  if (no_chain && !chain.rpc_url.empty()) return usage_error("--chain and --no-chain exclude each other");
  if (chain.rpc_url.empty() != chain.payments_contract.empty())
    return usage_error("--chain and --payments-contract go together");
  if (!chain.rpc_url.empty()) config.chain = chain;

  // SIGINT and SIGTERM are taken by sigwait below: blocked before the cluster starts its threads,
  // which inherit the mask, so that no thread of the cluster is interrupted by them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  auto cluster = test_cluster::Cluster::start(config);
  if (!cluster) {
    std::cerr << "corvane-test-cluster: cannot start: " << cluster.error().display() << "\n";
    return 1;
  }
  std::cout << (*cluster)->json_line() << std::endl;
  int signal = 0;
  sigwait(&stop_signals, &signal);
  (*cluster)->stop();
  return 0;
}
