// Store and retrieve of one secret (the integer 7, a 1 KiB and a 1 MiB blob), and a computation,
// through the whole stack: a client over the real transport in this process, the local cluster of
// 5 nodes as a process of its own (corvane-test-cluster, checking payments on the chain) and a
// local anvil chain that books the paid operations. Store and retrieve are measured apart.
//
// Counters, each per operation:
// - total_ms: wall time of the call; chain_ms: the chain's part of it (from "Attempting to book
//   service" to the payer's "Booked service" line, both timestamped as they are logged, 0 for an
//   unpaid operation); rest_ms = total − chain: the client's own time with the nodes' and the
//   loopback's.
// - client_cpu_ms: CPU time of this process (every thread, user + system) over the call.
//   It is the client's own work: encoding, sharing, signing, the transport, the actors, and for a
//   paid operation the payer's part of the booking (building and signing the transaction, the
//   JSON-RPC calls, polling for the receipt). Waiting for the chain is not CPU time. Of it,
//   client_chain_cpu_ms was spent between the two booking lines and client_rest_cpu_ms
//   (= client_cpu − client_chain_cpu) is the client's own time outside the chain, with
//   client_rest_cpu_p50_ms its median over the operations (the mean also holds the work of any
//   burst of a busy host); BM_Store first runs one store apart (the first store of a run also does
//   what a client does once, such as finding the cluster's descriptor), shown as
//   first_client_rest_cpu_ms, and BM_Retrieve stores its secret before its measured retrieves;
//   client_sys_cpu_ms is the kernel's share of client_cpu (sockets, wake-ups); client_minflt counts
//   this process's minor page faults (fresh pages from the kernel, each a few µs). client_cpu also holds
//   whatever else the process did meanwhile (the benchmark's log sink, the transport's
//   keep-alives): BM_Idle shows that background per second of wall time.
// - nodes_cpu_ms: CPU time of the cluster process over the call (/proc/<pid>/stat, in clock
//   ticks: 10 ms resolution over the whole run, so a per-operation figure is good to about
//   10 ms / iterations); it includes the nodes' own checks of the payment proof on the chain.
//   anvil's CPU time is in neither.
// - messages: the node messages the client sent and received (transport log lines; counted only
//   with OPS_BENCH_LOG=info, below).
// - anchor_ms, measured in the same run: one retrieve_permissions of a store (an unpaid round trip
//   to every node), with rest / anchor as ratio.
//
// The client logs as it does in use, at the level its logs have until tracing is set up (errors
// only): lines nobody reads are not formatted. Only the two lines of each booking are shown (to
// this program's sink), to find the booking's window.
//
// Three switches for looking into the client's CPU (environment variables):
// - OPS_BENCH_LOG=info: every component logs at INFO, as with tracing on at that level; the
//   messages counter then counts the node messages.
// - OPS_BENCH_PHASES=1 (logs at INFO, as above): the process's CPU time between consecutive log
//   lines, summed per pair of line kinds ("previous -> this", numbers and identifiers cut off) and
//   printed per operation to stderr after each store and retrieve benchmark ("PHASE <ms/op>
//   <lines/op> <pair>"). The first pair holds everything since the process started; the anchors'
//   lines are in it too.
// - OPS_BENCH_THREADS=<n>: the client's runtime threads (4 by default, as the tests' stack). The
//   client's tasks share one of them, and each operation is awaited on that one too, as the Python
//   module awaits them.
// - OPS_BENCH_CUE_FD=<fd> (BM_StoreRetrievePair, for the Python benchmark): each measured pair
//   waits for a line on standard input and then writes "<pair ms> <chain ms>" as a line to that
//   descriptor ("ready" first, once the unmeasured first pair is done), so another client can take
//   turns with this one pair by pair.
//
// Compute: `c = a + b, d = a * b` on two stored secrets, from the compute call to the Finished
// event of the client as result party, with the same counters.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <spdlog/sinks/base_sink.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster_process.hpp"
#include "cvm_runtime/util/within.hpp"
#include "program_fixtures.hpp"
#include "runtime/log.hpp"
#include "secrets_stack.hpp"
#include "signature_floor.hpp"

namespace client_operations_bench {

using namespace secrets_stack;
using cluster_process::ClusterProcess;
using cluster_process::self_cpu_ms;
using cluster_process::self_minor_faults;
using Clock = std::chrono::steady_clock;
using basic_types::UserValue;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sums the wall time and this process's CPU time between each booking's first and last line (the
// sink is called on the logging thread, as the line is logged), and counts the node messages the
// client sent and received ("Sending message to", "Received message from").
class ChainTimer : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Taken {
    double wall_ms = 0;
    double cpu_ms = 0;
    double messages = 0;
  };
  Taken take() {
    std::lock_guard lock(mutex_);
    return std::exchange(total_, Taken{});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (phases_on_) {
      timespec ts{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
      const double now = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
      std::string_view shown = text;
      std::string head;
      if (text.starts_with("Sending message to ") || text.starts_with("Received message from ")) {
        head = text.starts_with("Sending") ? "Sending " : "Received ";
        if (auto colon = text.find(": "); colon != std::string_view::npos) shown = text.substr(colon + 2);
      }
      std::string key = head + std::string(shown.substr(0, std::min<std::size_t>(shown.size(), 90)));
      for (std::size_t i = head.size(); i < key.size(); ++i) {
        const char c = key[i];
        if (c == '{' || c == '<' || c == '[' || (c >= '0' && c <= '9')) {
          key.resize(i);
          break;
        }
      }
      const std::string pair = last_key_ + " -> " + key;
      last_key_ = key;
      key = pair;
      auto& p = phases_[key];
      p.first += 1;
      p.second += now - last_cpu_;
      last_cpu_ = now;
    }
    if (text.starts_with("Sending message to ") || text.starts_with("Received message from ")) {
      ++total_.messages;
    } else if (text.starts_with("Attempting to book service")) {
      started_ = msg.time;
      started_cpu_ = self_cpu_ms();
    } else if (text.starts_with("Booked service on cluster") && started_) {
      total_.wall_ms += std::chrono::duration<double, std::milli>(msg.time - *started_).count();
      total_.cpu_ms += self_cpu_ms() - started_cpu_;
      started_.reset();
    }
  }
  void flush_() override {}

 public:
  bool phases_on_ = std::getenv("OPS_BENCH_PHASES") != nullptr;
  double last_cpu_ = 0;
  std::string last_key_;
  std::map<std::string, std::pair<double, double>> phases_;
  void print_phases(double n) {
    std::lock_guard lock(mutex_);
    for (auto& [k, v] : phases_)
      std::fprintf(stderr, "PHASE %8.3f ms/op %6.2f lines/op  %s\n", v.second / n, v.first / n, k.c_str());
    phases_.clear();
  }

 private:
  std::optional<spdlog::log_clock::time_point> started_;
  double started_cpu_ = 0;
  Taken total_;
};

// The client in this process against the cluster's process, both on the shared chain.
std::size_t runtime_threads() {
  const char* v = std::getenv("OPS_BENCH_THREADS");
  return v ? static_cast<std::size_t>(std::atoi(v)) : 4;
}

struct ProcessStack {
  runtime::Runtime rt{runtime_threads()};
  std::unique_ptr<ClusterProcess> cluster;
  std::optional<detail::Constructed> client;
  // The operations are awaited on the client's own worker, as the Python module awaits them.
  std::optional<runtime::Runtime::Home> home;
  std::string error;

  ProcessStack() {
    std::string rpc, contract;
    const char* key = eth_testing::kDevAccountKeys[1];
    if (const char* network = std::getenv("OPS_BENCH_NETWORK")) {
      // A network someone else runs (the Python benchmark's): its chain and its cluster's process.
      auto j = nlohmann::json::parse(network, nullptr, false);
      try {
        rpc = j.at("rpc").get<std::string>();
        contract = j.at("contract").get<std::string>();
        cluster = ClusterProcess::attach(j.at("pid").get<pid_t>(),
                                         boost::uuids::string_generator()(j.at("cluster_id").get<std::string>()),
                                         j.at("bootnodes").get<std::vector<std::string>>());
      } catch (const std::exception& e) {
        error = std::string("OPS_BENCH_NETWORK does not parse: ") + e.what();
        return;
      }
      key = eth_testing::kDevAccountKeys[2];  // the other client pays from account 1
    } else {
      auto& c = chain();
      if (!c.anvil) {
        error = "no chain: " + c.error;
        return;
      }
      rpc = c.anvil->url();
      contract = c.contract;
      auto started = ClusterProcess::start(
          CORVANE_TEST_CLUSTER_PROGRAM,
          {"--nodes", "5", "--chain", rpc, "--payments-contract", contract, "--price-wei", std::to_string(kPrice)});
      if (!started) {
        error = "no cluster: " + started.error();
        return;
      }
      cluster = std::move(*started);
    }
    ClientParameters p;
    p.node_key = p2p_transport::NodePrivateKey::seed("operations bench node");
    p.bootnodes = cluster->bootnodes();
    p.connection_mode = p2p_transport::ConnectionMode::dialer();
    p.user_key = *user_keypair::UserKeypair::generate();
    p.payments = PaymentsConfig{rpc, key, eth_testing::kChainId, contract, "not used"};
    p.client_name = "client-operations-bench";
    auto built = detail::construct(rt, std::move(p));
    if (!built) {
      error = "no client: " + built.error().display();
      return;
    }
    client.emplace(std::move(*built));
    if (auto* h = client->client.home()) home.emplace(rt, *h);
  }
  bool ready() const { return cluster && client; }
  Client& api() { return client->client; }
  const Uuid& cluster_id() const { return cluster->id(); }
};

ProcessStack& stack() {
  static ProcessStack* s = new ProcessStack();
  return *s;
}

// Ends the cluster's process once every benchmark has run (the stack itself lives to the end).
struct StackEnd {
  ~StackEnd() {
    if (auto* s = &stack(); s->cluster) s->cluster.reset();
  }
};

core::WipedBytes bytes(std::size_t n) {
  core::WipedBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(31 * i + 7);
  return out;
}

SecretMap one_secret(std::size_t size) {
  // 0 bytes: the small secret of the Python benchmark, the integer 7.
  SecretMap secrets;
  if (size == 0)
    secrets.emplace("blob", UserValue::new_secret_integer(basic_types::SecretInt(7)));
  else
    secrets.emplace("blob", UserValue::new_secret_blob(bytes(size)));
  return secrets;
}

// The summed figures of a run (ms) and the counters from them.
struct Sums {
  double total = 0, chain = 0, client_cpu = 0, client_sys_cpu = 0, client_chain_cpu = 0, nodes_cpu = 0, anchor = 0,
         messages = 0, minor_faults = 0;
  std::vector<double> client_rest_cpu;  // per operation
  std::vector<double> totals;           // wall time per operation

  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }

  void report(benchmark::State& state) const {
    const double n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters["total_ms"] = total / n;
    state.counters["chain_ms"] = chain / n;
    state.counters["rest_ms"] = (total - chain) / n;
    state.counters["client_cpu_ms"] = client_cpu / n;
    state.counters["client_sys_cpu_ms"] = client_sys_cpu / n;
    state.counters["client_minflt"] = minor_faults / n;
    state.counters["client_chain_cpu_ms"] = client_chain_cpu / n;
    state.counters["client_rest_cpu_ms"] = (client_cpu - client_chain_cpu) / n;
    if (!client_rest_cpu.empty()) state.counters["client_rest_cpu_p50_ms"] = median(client_rest_cpu);
    if (!totals.empty()) state.counters["total_p50_ms"] = median(totals);
    state.counters["nodes_cpu_ms"] = nodes_cpu / n;
    state.counters["messages"] = messages / n;
    state.counters["anchor_ms"] = anchor / n;
    state.counters["rest/anchor"] = anchor > 0 ? (total - chain) / anchor : 0;
  }
};

// One measured operation: wall, this process's CPU and the cluster's CPU from construction to `add`.
// The cluster's CPU is read (a /proc file, some 0.1 ms of this process's time) before this
// process's own figures are taken and after they are taken again, so that none of the reading is
// counted as the client's.
class Measure {
 public:
  // What the log showed before (an anchor's messages) is not counted.
  Measure(const ClusterProcess& cluster, ChainTimer& timer)
      : discarded_(timer.take()),
        cluster_(cluster),
        nodes_cpu_(cluster.cpu_ms().value_or(0)),
        client_cpu_(self_cpu_ms()),
        client_sys_cpu_(self_cpu_ms(true)),
        minor_faults_(self_minor_faults()) {}
  void add(Sums& sums, ChainTimer& timer) const {
    const double total = ms_since(started_);
    sums.total += total;
    sums.totals.push_back(total);
    const double client_cpu = self_cpu_ms() - client_cpu_;
    sums.client_cpu += client_cpu;
    sums.client_sys_cpu += self_cpu_ms(true) - client_sys_cpu_;
    sums.minor_faults += self_minor_faults() - minor_faults_;
    sums.nodes_cpu += cluster_.cpu_ms().value_or(nodes_cpu_) - nodes_cpu_;
    const auto chain = timer.take();
    sums.chain += chain.wall_ms;
    sums.client_chain_cpu += chain.cpu_ms;
    sums.client_rest_cpu.push_back(client_cpu - chain.cpu_ms);
    sums.messages += chain.messages;
  }

 private:
  // In the order they are taken.
  ChainTimer::Taken discarded_;
  const ClusterProcess& cluster_;
  double nodes_cpu_;
  Clock::time_point started_ = Clock::now();
  double client_cpu_;
  double client_sys_cpu_;
  double minor_faults_;
};

// The anchor: one unpaid retrieve_permissions round trip of `store`, added to `anchor` (ms).
bool anchored(benchmark::State& state, ProcessStack& s, const Uuid& store, double& anchor) {
  const auto started = Clock::now();
  auto permissions = run(s.rt, s.api().retrieve_permissions(s.cluster_id(), store));
  if (!permissions) {
    state.SkipWithError(("anchor: " + permissions.error().display()).c_str());
    return false;
  }
  anchor += ms_since(started);
  return true;
}

// The levels of a measured run: the client's default (errors only) but for the two booking lines,
// or INFO everywhere with OPS_BENCH_LOG=info or OPS_BENCH_PHASES.
void measured_levels(bool info) {
  if (info) {
    runtime::log::set_level(spdlog::level::info);
    return;
  }
  runtime::log::set_level(runtime::log::kDefaultLevel);
  runtime::log::get("cvm_runtime::services::payments")->set_level(spdlog::level::info);  // "Attempting to book"
  runtime::log::get("payments::payer")->set_level(spdlog::level::info);                  // "Booked service"
}

bool info_levels(const ChainTimer& timer) {
  const char* v = std::getenv("OPS_BENCH_LOG");
  return timer.phases_on_ || (v && std::string_view(v) == "info");
}

// The stack ready and a chain timer on the log, or the run skipped.
std::shared_ptr<ChainTimer> prepared(benchmark::State& state, ProcessStack& s) {
  if (!s.ready()) {
    state.SkipWithError(s.error.c_str());
    return nullptr;
  }
  static StackEnd end;
  auto timer = std::make_shared<ChainTimer>();
  measured_levels(info_levels(*timer));
  runtime::log::sink()->add_sink(timer);
  return timer;
}

// One line of the closing table: an operation's figure beside its floor and its target.
struct Row {
  std::string path;
  double ours = 0;
  double floor = 0;  // 0: no floor (a wall time)
  std::string floor_shown;
  double target = 0;
};
std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}

// The floor of `op` (one run of it at INFO, recorded, outside every measured window) and its
// shown form ("<ms> (<n>s+<m>v)"): its signatures and verifications timed alone.
template <class Op>
std::pair<double, std::string> floor_of(ProcessStack& s, const ChainTimer& timer, Op op) {
  auto recorder = std::make_shared<signature_floor::Recorder>();
  runtime::log::sink()->add_sink(recorder);
  runtime::log::set_level(spdlog::level::info);
  recorder->start();
  const bool done = op();
  auto work = recorder->stop();
  measured_levels(info_levels(timer));
  runtime::log::sink()->remove_sink(recorder);
  if (!done) return {0, "not measured"};
  const double ms = signature_floor::floor_ms(work, *s.client->client.user_key());
  return {ms, fmt::format("{:.3f} ({})", ms, work.shown())};
}

void add_row(std::string path, double ours, std::pair<double, std::string> floor, double target) {
  rows().push_back(Row{std::move(path), ours, floor.first, std::move(floor.second), target});
}

void print_rows() {
  if (rows().empty()) return;
  std::printf("\n%-44s %10s %22s %8s %8s\n", "path (ms)", "ours", "floor", "ratio", "target");
  for (const auto& r : rows()) {
    const std::string ratio = r.floor > 0 ? fmt::format("{:.1f}", r.ours / r.floor) : "-";
    std::printf("%-44s %10.3f %22s %8s %8s\n", r.path.c_str(), r.ours,
                r.floor_shown.empty() ? "-" : r.floor_shown.c_str(), ratio.c_str(),
                r.target > 0 ? fmt::format("<= {:g}", r.target).c_str() : "-");
  }
}

std::string size_name(std::size_t size) {
  if (size == 0) return "integer";
  if (size < (1u << 20)) return std::to_string(size / 1024) + " KiB";
  return std::to_string(size >> 20) + " MiB";
}

void BM_Store(benchmark::State& state) {
  ProcessStack& s = stack();
  auto timer = prepared(state, s);
  if (!timer) return;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  // The first store of a run also does what a client does once (finding the cluster's descriptor,
  // first use of its connections): it is measured apart, as first_client_rest_cpu_ms.
  Sums first;
  {
    const Measure measure(*s.cluster, *timer);
    auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one_secret(size), std::nullopt));
    if (!stored) {
      state.SkipWithError(("first store: " + stored.error().display()).c_str());
      runtime::log::sink()->remove_sink(timer);
      return;
    }
    measure.add(first, *timer);
  }
  const auto floor = floor_of(s, *timer, [&] {
    return run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one_secret(size), std::nullopt)).has_value();
  });
  (void)timer->take();
  Sums sums;
  for (auto _ : state) {
    auto secrets = one_secret(size);
    const Measure measure(*s.cluster, *timer);
    auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, std::move(secrets), std::nullopt));
    if (!stored) {
      state.SkipWithError(("store: " + stored.error().display()).c_str());
      break;
    }
    measure.add(sums, *timer);
    if (!anchored(state, s, *stored, sums.anchor)) break;
  }
  runtime::log::sink()->remove_sink(timer);
  sums.report(state);
  state.counters["first_client_rest_cpu_ms"] = first.client_cpu - first.client_chain_cpu;
  timer->print_phases(static_cast<double>(state.iterations()));
  const bool small = size <= 1024;
  add_row("store " + size_name(size) + ": client CPU outside booking p50", Sums::median(sums.client_rest_cpu), floor,
          small ? 1.5 : 50);
  add_row("store " + size_name(size) + ": wall p50 (chain included)", Sums::median(sums.totals), {}, small ? 60 : 0);
}

void BM_Retrieve(benchmark::State& state) {
  ProcessStack& s = stack();
  auto timer = prepared(state, s);
  if (!timer) return;
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, one_secret(size), std::nullopt));
  if (!stored) {
    state.SkipWithError(("store: " + stored.error().display()).c_str());
    runtime::log::sink()->remove_sink(timer);
    return;
  }
  const auto floor = floor_of(
      s, *timer, [&] { return run(s.rt, s.api().retrieve_secret(s.cluster_id(), *stored, "blob")).has_value(); });
  (void)timer->take();
  Sums sums;
  for (auto _ : state) {
    const Measure measure(*s.cluster, *timer);
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *stored, "blob"));
    if (!got) {
      state.SkipWithError(("retrieve: " + got.error().display()).c_str());
      break;
    }
    measure.add(sums, *timer);
    if (!anchored(state, s, *stored, sums.anchor)) break;
  }
  runtime::log::sink()->remove_sink(timer);
  sums.report(state);
  timer->print_phases(static_cast<double>(state.iterations()));
  add_row("retrieve " + size_name(size) + ": client CPU p50", Sums::median(sums.client_rest_cpu), floor,
          size <= 1024 ? 0.5 : 40);
}

// Store + retrieve of the Python benchmark's small secret (the integer 7 under "x"), one pair per
// iteration: its wall time and the chain's part of it, medians over the pairs (pair_p50_ms,
// chain_p50_ms, rest_p50_ms = the median of pair − chain). The Python benchmark runs this one
// against its own network (OPS_BENCH_NETWORK) to set its own figure beside it.
void BM_StoreRetrievePair(benchmark::State& state) {
  ProcessStack& s = stack();
  auto timer = prepared(state, s);
  if (!timer) return;
  auto pair = [&]() -> std::string {
    SecretMap secrets;
    secrets.emplace("x", UserValue::new_secret_integer(basic_types::SecretInt(7)));
    auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, std::move(secrets), std::nullopt));
    if (!stored) return "store: " + stored.error().display();
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *stored, "x"));
    if (!got) return "retrieve: " + got.error().display();
    return {};
  };
  if (auto failed = pair(); !failed.empty()) {  // the first pair also finds the cluster's descriptor
    state.SkipWithError(failed.c_str());
    runtime::log::sink()->remove_sink(timer);
    return;
  }
  (void)timer->take();
  std::FILE* cue = nullptr;
  if (const char* fd = std::getenv("OPS_BENCH_CUE_FD")) {
    cue = ::fdopen(std::atoi(fd), "w");
    if (cue) {
      std::fputs("ready\n", cue);
      std::fflush(cue);
    }
  }
  std::vector<double> pairs, chains, rests;
  for (auto _ : state) {
    if (cue) {
      state.PauseTiming();
      std::string line;
      if (!std::getline(std::cin, line)) {
        state.SkipWithError("no cue for the next pair on standard input");
        break;
      }
      state.ResumeTiming();
    }
    const auto started = Clock::now();
    if (auto failed = pair(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    const double wall = ms_since(started);
    const double chain = timer->take().wall_ms;
    pairs.push_back(wall);
    chains.push_back(chain);
    rests.push_back(wall - chain);
    if (cue) {
      std::fprintf(cue, "%.4f %.4f\n", wall, chain);
      std::fflush(cue);
    }
  }
  if (cue) std::fclose(cue);
  runtime::log::sink()->remove_sink(timer);
  state.counters["pair_p50_ms"] = Sums::median(pairs);
  state.counters["chain_p50_ms"] = Sums::median(chains);
  state.counters["rest_p50_ms"] = Sums::median(rests);
}
// The pairs: 20, or OPS_BENCH_PAIRS.
std::int64_t pair_count() {
  const char* v = std::getenv("OPS_BENCH_PAIRS");
  return v ? std::max<std::int64_t>(1, std::atoll(v)) : 20;
}
BENCHMARK(BM_StoreRetrievePair)->Iterations(pair_count())->Unit(benchmark::kMillisecond)->UseRealTime();

// The background: the client and the nodes connected and idle for one second per iteration (their
// CPU per second of wall time, to set against an operation's wall time).
void BM_Idle(benchmark::State& state) {
  ProcessStack& s = stack();
  auto timer = prepared(state, s);
  if (!timer) return;
  Sums sums;
  for (auto _ : state) {
    const Measure measure(*s.cluster, *timer);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    measure.add(sums, *timer);
  }
  runtime::log::sink()->remove_sink(timer);
  sums.report(state);
}
BENCHMARK(BM_Idle)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

#define OPERATION_SIZES \
  ArgName("bytes")->Arg(0)->Arg(1024)->Arg(1 << 20)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Store)->OPERATION_SIZES;
BENCHMARK(BM_Retrieve)->OPERATION_SIZES;

void BM_ComputeSum(benchmark::State& state) {
  using namespace compiler_backend::testing;
  ProcessStack& s = stack();
  auto timer = prepared(state, s);
  if (!timer) return;
  auto skip = [&](const std::string& why) {
    state.SkipWithError(why.c_str());
    runtime::log::sink()->remove_sink(timer);
  };
  const auto& key = s.client->client.user_key();
  if (!key) return skip("no user key");
  const auto& pk = key->public_key();
  const auto user = cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size()));
  const T si = T::secret_integer();
  auto program = ProgramBuilder{}
                     .in("a", "Party1", si, 1)
                     .in("b", "Party1", si, 2)
                     .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), two<Addition>(3, 1, 2, si),
                           two<Multiplication>(4, 1, 2, si)})
                     .out("c", 3, si)
                     .out("d", 4, si)
                     .build()
                     .encode();
  auto stored_program = run(s.rt, s.api().store_program(s.cluster_id(), "sum", std::move(*program)));
  if (!stored_program) return skip("store program: " + stored_program.error().display());
  const std::string program_id = user.text() + "/sum";
  // The inputs, stored by the client with the permission to compute the program on them.
  SecretMap inputs;
  inputs.emplace("a", UserValue::new_secret_integer(basic_types::SecretInt(20)));
  inputs.emplace("b", UserValue::new_secret_integer(basic_types::SecretInt(22)));
  auto store = run(s.rt, s.api().store_secrets(s.cluster_id(), basic_types::ProgramBindings(program_id),
                                               std::move(inputs), std::nullopt));
  if (!store) return skip("store inputs: " + store.error().display());
  (void)timer->take();
  // One computation to its Finished event; the error says why not.
  auto compute_once = [&]() -> std::string {
    basic_types::ProgramBindings bindings(program_id);
    bindings.add_output_party("Party1", s.api().party_id());
    auto id = run(s.rt, s.api().compute(s.cluster_id(), bindings, {*store}, {}, {}));
    if (!id) return "compute: " + id.error().display();
    while (true) {
      auto event = run(s.rt, [&]() -> boost::asio::awaitable<std::optional<corvane_client::ComputeEvent>> {
        auto got = co_await cvm_runtime::util::within(s.client->compute_events.recv(), std::chrono::seconds(30));
        if (!got || !*got) co_return std::nullopt;
        co_return std::move(**got);
      }());
      if (!event) return "no Finished event within 30 s";
      if (event->index() == 1u) return {};
    }
  };
  const auto floor = floor_of(s, *timer, [&] { return compute_once().empty(); });
  (void)timer->take();
  Sums sums;
  for (auto _ : state) {
    const Measure measure(*s.cluster, *timer);
    if (auto failed = compute_once(); !failed.empty()) {
      state.SkipWithError(failed.c_str());
      break;
    }
    measure.add(sums, *timer);
    if (!anchored(state, s, *store, sums.anchor)) break;
  }
  runtime::log::sink()->remove_sink(timer);
  sums.report(state);
  add_row("compute a + b: client CPU outside booking p50", Sums::median(sums.client_rest_cpu), floor, 2);
}
BENCHMARK(BM_ComputeSum)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace client_operations_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  client_operations_bench::print_rows();
  benchmark::Shutdown();
  return 0;
}
