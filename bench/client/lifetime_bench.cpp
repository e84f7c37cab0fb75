// What a client's life costs next to one operation: constructing a client (its whole actor system,
// against the local cluster as a process of its own), dropping it (every task ended, its
// connections closed, its threads joined), and, in the same run, one `cluster_information`: the
// first of a fresh client (connection and discovery included) and one answered from the cache of a
// long-lived client.
//
// Counters (ms per iteration): construct_ms, first_cluster_information_ms, drop_ms in
// BM_ClientLife; cluster_information_ms in BM_CachedClusterInformation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "client/client.hpp"
#include "cluster_process.hpp"
#include "runtime/spawn.hpp"

namespace {

using namespace corvane_client;
using cluster_process::ClusterProcess;
using Clock = std::chrono::steady_clock;

struct Stack {
  runtime::Runtime rt{4};
  std::unique_ptr<ClusterProcess> cluster;
  std::string error;
  Stack() {
    auto started = ClusterProcess::start(CORVANE_TEST_CLUSTER_PROGRAM, {"--nodes", "5", "--no-chain"});
    if (!started) {
      error = "no cluster: " + started.error();
      return;
    }
    cluster = std::move(*started);
  }
};

Stack& stack() {
  static Stack* s = new Stack();  // the cluster's process ends with this one (see cluster_process.hpp)
  return *s;
}

ClientParameters parameters(const Stack& s) {
  static std::atomic<std::uint64_t> next{0};
  ClientParameters p;
  p.node_key = p2p_transport::NodePrivateKey::seed("lifetime bench node " + std::to_string(next++));
  p.bootnodes = s.cluster->bootnodes();
  p.connection_mode = p2p_transport::ConnectionMode::dialer();
  p.payments =
      PaymentsConfig{"http://127.0.0.1:1", "0x" + std::string(63, '0') + "1", 31337, "0x" + std::string(40, '1'), ""};
  p.client_name = "client-lifetime-bench";
  return p;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_ClientLife(benchmark::State& state) {
  auto& s = stack();
  if (!s.cluster) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  double construct = 0, lookup = 0, drop = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto created = Client::create(s.rt, parameters(s));
    construct += ms_since(t);
    if (!created) {
      state.SkipWithError(created.error().display().c_str());
      return;
    }
    std::optional<ClientAndEvents> built(std::move(*created));
    t = Clock::now();
    auto info = runtime::block_on(s.rt, built->first.cluster_information(s.cluster->id()));
    lookup += ms_since(t);
    if (!info || !*info) {
      state.SkipWithError("cluster_information failed");
      return;
    }
    t = Clock::now();
    built.reset();
    drop += ms_since(t);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["construct_ms"] = construct / n;
  state.counters["first_cluster_information_ms"] = lookup / n;
  state.counters["drop_ms"] = drop / n;
}
BENCHMARK(BM_ClientLife)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CachedClusterInformation(benchmark::State& state) {
  auto& s = stack();
  if (!s.cluster) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  auto built = Client::create(s.rt, parameters(s));
  if (!built) {
    state.SkipWithError(built.error().display().c_str());
    return;
  }
  auto& client = built->first;
  if (auto first = runtime::block_on(s.rt, client.cluster_information(s.cluster->id())); !first || !*first) {
    state.SkipWithError("cluster_information failed");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto info = runtime::block_on(s.rt, client.cluster_information(s.cluster->id()));
    total += ms_since(t);
    benchmark::DoNotOptimize(info);
  }
  state.counters["cluster_information_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CachedClusterInformation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
