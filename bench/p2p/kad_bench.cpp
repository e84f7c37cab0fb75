// A 1,000-key provider lookup over 20 loopback nodes: ours (one thread, one process) next to
// js-libp2p (20 nodes in one Node.js process) in the same run. Each key is provided by one of the
// nodes 1..19; then a further node joins through node 0 (so it holds no provider record itself) and
// looks every key up, eight lookups at a time, each stopping at the first provider. The js side is
// timed inside the Node.js process and reported back. The js peers are started once and killed at
// exit.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/hex.hpp"
#include "node_peer.hpp"
#include "stack_node.hpp"

namespace {

using namespace p2p;
using kad::Bytes;

constexpr std::size_t kNodes = 20, kKeys = 1000, kParallel = 8;

std::vector<Bytes> keys() {
  std::vector<Bytes> out;
  for (std::size_t i = 0; i < kKeys; ++i) {
    const std::string text = "bench-key-" + std::to_string(i);
    Bytes k{0x12, 0x20};
    k.resize(34);
    crypto_hash_sha256(k.data() + 2, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    out.push_back(std::move(k));
  }
  return out;
}

template <class T>
T run(asio::io_context& io, Task<T> task) {
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    io.run_one_for(std::chrono::milliseconds(50));
  return f.get();
}

struct Ours {
  asio::io_context io;
  std::vector<std::unique_ptr<test::StackNode>> nodes;
  std::vector<Bytes> all = keys();
  bool ok = false;

  struct Counters {
    explicit Counters(asio::io_context& io) : finished(io.get_executor()) {}
    std::size_t next = 0, done = 0, found = 0;
    runtime::Signal finished;
  };
  // One of the parallel workers: provides (by nodes 1..19) or looks up (from node 0) the next keys.
  Task<void> worker(Counters* c, bool provide) {
    while (c->next < all.size()) {
      const std::size_t i = c->next++;
      Bytes k = all[i];
      if (provide) {
        co_await nodes[1 + i % (kNodes - 1)]->kad->start_providing(std::move(k));
      } else {
        auto r = co_await nodes.back()->kad->get_providers(std::move(k));
        c->found += r && !r->providers.empty();
      }
    }
    ++c->done;
    c->finished.notify();
  }

  Ours() {
    for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(std::make_unique<test::StackNode>(io.get_executor()));
    ok = run(io, setup());
  }
  Task<bool> setup() {
    for (std::size_t i = 1; i < kNodes; ++i) {
      nodes[i]->kad->add_address(nodes[0]->id(), nodes[0]->address);
      if (!co_await nodes[i]->kad->bootstrap()) co_return false;
    }
    if (!co_await nodes[0]->kad->bootstrap()) co_return false;
    Counters c(io);
    for (std::size_t w = 0; w < kParallel; ++w) asio::co_spawn(io, worker(&c, true), asio::detached);
    while (c.done < kParallel) co_await c.finished.wait();
    nodes.push_back(std::make_unique<test::StackNode>(io.get_executor()));
    nodes.back()->kad->add_address(nodes[0]->id(), nodes[0]->address);
    co_return static_cast<bool>(co_await nodes.back()->kad->bootstrap());
  }
  // Seconds for all lookups, and how many found a provider.
  Task<std::pair<double, std::size_t>> lookup_all() {
    const auto start = std::chrono::steady_clock::now();
    Counters c(io);
    for (std::size_t w = 0; w < kParallel; ++w) asio::co_spawn(io, worker(&c, false), asio::detached);
    while (c.done < kParallel) co_await c.finished.wait();
    co_return std::pair{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), c.found};
  }
};

struct Js {
  asio::io_context io;
  std::unique_ptr<test::NodePeer> peer;
  std::vector<std::string> hex_keys;
  bool ok = false;
  Js() {
    for (const auto& k : keys()) hex_keys.push_back(core::to_hex(std::span<const std::uint8_t>(k)));
    // The 20 nodes and the one that joins later, as on our side.
    peer = std::make_unique<test::NodePeer>(io, "tests/p2p/libp2p_dht_peer.mjs",
                                            nlohmann::json{{"nodes", kNodes + 1}}.dump());
    ok = run(io, setup());
    if (!ok) std::fprintf(stderr, "js-libp2p setup failed at: %s\n", failed_at.c_str());
  }
  std::string failed_at;
  bool fail(std::string what) {
    failed_at = std::move(what);
    return false;
  }
  // Node `n` dials node 0, then looks its own id up once node 0 is in its routing table.
  Task<bool> join(std::size_t n, const std::string& boot) {
    const nlohmann::json dial = {{"cmd", "dial"}, {"n", n}, {"addr", boot}};
    auto d = co_await peer->call(dial);
    if (!d || !d->contains("peer")) co_return fail("dial " + (d ? d->dump() : "(no answer)"));
    const nlohmann::json bootstrap = {{"cmd", "bootstrap"}, {"n", n}};
    auto b = co_await peer->call(bootstrap);
    if (!b || !b->contains("peers")) co_return fail("bootstrap " + (b ? b->dump() : "(no answer)"));
    co_return true;
  }
  Task<bool> setup() {
    auto hello = co_await peer->start();
    if (!hello) co_return fail("start");
    const std::string boot = (*hello)["nodes"][0]["addrs"][0];
    for (std::size_t i = 1; i < kNodes; ++i)
      if (!co_await join(i, boot)) co_return false;
    const nlohmann::json bootstrap = {{"cmd", "bootstrap"}, {"n", 0}};
    if (auto b = co_await peer->call(bootstrap); !b || !b->contains("peers")) co_return fail("bootstrap 0");
    // Providing is setup, not measured: js runs more provides at once to keep it short.
    const nlohmann::json provide = {{"cmd", "provideMany"}, {"keys", hex_keys}, {"parallel", 4 * kParallel}};
    auto p = co_await peer->call(provide, std::chrono::seconds(1200));
    if (!p || p->contains("error")) co_return fail("provide " + (p ? p->dump() : "(no answer)"));
    co_return co_await join(kNodes, boot);
  }
  std::pair<double, std::size_t> lookup_all() {
    const nlohmann::json cmd = {{"cmd", "benchProviders"}, {"n", kNodes}, {"keys", hex_keys}, {"parallel", kParallel}};
    auto r = run(io, peer->call(cmd, std::chrono::seconds(900)));
    if (!r || !r->contains("seconds")) {
      std::fprintf(stderr, "js-libp2p lookups failed: %s\n", r ? r->dump().c_str() : "(no answer)");
      return {0, 0};
    }
    return {(*r)["seconds"].get<double>(), (*r)["found"].get<std::size_t>()};
  }
};

double g_ours = 0, g_js = 0;

void BM_ProviderLookup1000_Ours(benchmark::State& state) {
  static Ours w;
  if (!w.ok) return state.SkipWithError("our nodes could not set up");
  for (auto _ : state) {
    auto [s, found] = run(w.io, w.lookup_all());
    state.SetIterationTime(s);
    state.counters["found"] = static_cast<double>(found);
    state.counters["lookups/s"] = kKeys / s;
    g_ours = s;
  }
}

void BM_ProviderLookup1000_Js(benchmark::State& state) {
  testkit::source_dir();
  static Js w;
  if (!w.ok) return state.SkipWithError("js-libp2p nodes could not set up");
  for (auto _ : state) {
    auto [s, found] = w.lookup_all();
    if (s <= 0) return state.SkipWithError("js-libp2p lookups failed");
    state.SetIterationTime(s);
    state.counters["found"] = static_cast<double>(found);
    state.counters["lookups/s"] = kKeys / s;
    g_js = s;
  }
  if (g_ours > 0 && g_js > 0) state.counters["ours_speedup_vs_js"] = g_js / g_ours;
}

}  // namespace

BENCHMARK(BM_ProviderLookup1000_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// One js round: its 1,000 lookups take minutes on a loaded machine.
BENCHMARK(BM_ProviderLookup1000_Js)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The js peers' script is found through CORVANE_SOURCE_DIR; without it, through the source tree this
// program was built from, so the benchmark runs from any working directory.
int main(int argc, char** argv) {
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_BENCH_SOURCE_DIR, /*overwrite=*/0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
