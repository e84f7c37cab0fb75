// The first store of a client beside its later ones: a fresh client (its own node key, user key and
// connections) against the local cluster of 5 nodes as a process of its own, on a local anvil chain.
// Its first store also finds the cluster's descriptor (provider lookup, the providers' answers) and
// opens its connections to the nodes; the stores after it find both ready.
//
// Each iteration builds a client (not measured), makes one first store and kLater later stores of the
// integer 7, and drops the client (not measured). Measured per store: wall time, and the chain's part
// of it (from "Attempting to book service" to "Booked service", as the two lines are logged), which
// the first and later stores share and which a development chain sets (its receipt polling). The
// table compares the rest (wall − chain) of the first store with that of the later ones, p50 over the
// iterations, against the target first ≤ 3 × later; the same for wall time with the chain included,
// for context.
//
// FIRST_STORE_BENCH_LOG=info logs every component at INFO to stderr, each line with its time, to see
// where a first store spends its time.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cluster_process.hpp"
#include "runtime/log.hpp"
#include "secrets_stack.hpp"

namespace first_store_bench {

using namespace secrets_stack;
using cluster_process::ClusterProcess;
using Clock = std::chrono::steady_clock;
using basic_types::UserValue;

constexpr int kLater = 3;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sums the wall time between each booking's first and last line (the sink runs as the line is logged).
class BookingTimer : public spdlog::sinks::base_sink<std::mutex> {
 public:
  double take() {
    std::lock_guard lock(mutex_);
    return std::exchange(total_ms_, 0);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.starts_with("Attempting to book service")) {
      started_ = msg.time;
    } else if (text.starts_with("Booked service on cluster") && started_) {
      total_ms_ += std::chrono::duration<double, std::milli>(msg.time - *started_).count();
      started_.reset();
    }
  }
  void flush_() override {}

 private:
  std::optional<spdlog::log_clock::time_point> started_;
  double total_ms_ = 0;
};

struct Stack {
  runtime::Runtime rt{4};
  std::unique_ptr<ClusterProcess> cluster;
  std::string error;

  Stack() {
    auto& c = chain();
    if (!c.anvil) {
      error = "no chain: " + c.error;
      return;
    }
    auto started = ClusterProcess::start(CORVANE_TEST_CLUSTER_PROGRAM,
                                         {"--nodes", "5", "--chain", c.anvil->url(), "--payments-contract", c.contract,
                                          "--price-wei", std::to_string(kPrice)});
    if (!started) {
      error = "no cluster: " + started.error();
      return;
    }
    cluster = std::move(*started);
  }

  ClientParameters parameters() const {
    static std::atomic<std::uint64_t> next{0};
    auto& c = chain();
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed("first store bench node " + std::to_string(next++));
    p.bootnodes = cluster->bootnodes();
    p.connection_mode = p2p_transport::ConnectionMode::dialer();
    p.user_key = *user_keypair::UserKeypair::generate();
    p.payments =
        PaymentsConfig{c.anvil->url(), eth_testing::kDevAccountKeys[1], eth_testing::kChainId, c.contract, "not used"};
    p.client_name = "client-first-store-bench";
    return p;
  }
};

Stack& stack() {
  static Stack* s = new Stack();  // the cluster's process ends with this one (see cluster_process.hpp)
  return *s;
}

SecretMap seven() {
  SecretMap secrets;
  secrets.emplace("seven", UserValue::new_secret_integer(basic_types::SecretInt(7)));
  return secrets;
}

struct Store {
  double wall_ms = 0, chain_ms = 0;
  double rest() const { return wall_ms - chain_ms; }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<Store> firsts, laters;

void BM_FirstStore(benchmark::State& state) {
  auto& s = stack();
  if (!s.cluster) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  auto timer = std::make_shared<BookingTimer>();
  if (const char* v = std::getenv("FIRST_STORE_BENCH_LOG"); v && std::string_view(v) == "info") {
    runtime::log::set_level(spdlog::level::info);
    auto shown = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    shown->set_pattern("%H:%M:%S.%f %n %v");
    runtime::log::sink()->add_sink(shown);
  } else {
    runtime::log::set_level(runtime::log::kDefaultLevel);
    runtime::log::get("cvm_runtime::services::payments")->set_level(spdlog::level::info);  // "Attempting to book"
    runtime::log::get("payments::payer")->set_level(spdlog::level::info);                  // "Booked service"
  }
  runtime::log::sink()->add_sink(timer);
  for (auto _ : state) {
    auto created = Client::create(s.rt, s.parameters());
    if (!created) {
      state.SkipWithError(created.error().display().c_str());
      break;
    }
    std::optional<ClientAndEvents> built(std::move(*created));
    auto& client = built->first;
    bool ok = true;
    for (int i = 0; i <= kLater && ok; ++i) {
      (void)timer->take();
      const auto started = Clock::now();
      auto stored = runtime::block_on(s.rt, client.store_secrets(s.cluster->id(), std::nullopt, seven(), std::nullopt));
      const Store one{ms_since(started), timer->take()};
      if (!stored || !*stored) {
        state.SkipWithError(("store: " + (stored ? (*stored).error().display() : std::string("not run"))).c_str());
        ok = false;
        break;
      }
      (i == 0 ? firsts : laters).push_back(one);
    }
    built.reset();
    if (!ok) break;
  }
  runtime::log::sink()->remove_sink(timer);
  auto p50 = [](const std::vector<Store>& v, auto f) {
    std::vector<double> xs;
    for (const auto& st : v) xs.push_back(f(st));
    return median(xs);
  };
  state.counters["first_rest_ms"] = p50(firsts, [](const Store& x) { return x.rest(); });
  state.counters["later_rest_ms"] = p50(laters, [](const Store& x) { return x.rest(); });
}
BENCHMARK(BM_FirstStore)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace first_store_bench

int main(int argc, char** argv) {
  using namespace first_store_bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto p50 = [](const std::vector<Store>& v, auto f) {
    std::vector<double> xs;
    for (const auto& st : v) xs.push_back(f(st));
    return median(xs);
  };
  const double first_rest = p50(firsts, [](const Store& x) { return x.rest(); });
  const double later_rest = p50(laters, [](const Store& x) { return x.rest(); });
  const double first_wall = p50(firsts, [](const Store& x) { return x.wall_ms; });
  const double later_wall = p50(laters, [](const Store& x) { return x.wall_ms; });
  const double chain = p50(laters, [](const Store& x) { return x.chain_ms; });
  std::printf("\nfirst store of a client, p50 over %zu clients (%zu later stores), chain's part p50 %.1f ms\n",
              firsts.size(), laters.size(), chain);
  std::printf("  %-34s %10s %10s %7s %8s\n", "path", "ours", "anchor", "ratio", "target");
  std::printf("  %-34s %7.1f ms %7.1f ms %7.2f %8s\n", "first store, chain excluded", first_rest, later_rest,
              later_rest > 0 ? first_rest / later_rest : 0, "<= 3");
  std::printf("  %-34s %7.1f ms %7.1f ms %7.2f %8s\n", "first store, wall", first_wall, later_wall,
              later_wall > 0 ? first_wall / later_wall : 0, "-");
  std::printf("  (anchor: a later store of the same client)\n");
  std::fflush(stdout);
  return 0;
}
