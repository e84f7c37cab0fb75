// Fan-out latency of the transport between our own nodes on loopback: one sender delivers a
// payload to n parties at once and waits for every acknowledgement (n = 3, 5, 10, 20; 1 KiB and
// 1 MiB), beside one acknowledged send measured in the same run; and acknowledged requests per
// second that one node takes in. After the runs the program prints each fan-out with its anchor
// and the ratio.
//
// The anchor of an n-party fan-out is measured in its rounds: each round also makes one send of the
// same payload to one of the same n parties, to each of them in turn, in an order drawn for each
// round. The two are measured under the same conditions of the host, which drift from one benchmark
// to the next (and whatever ran just before either is the same mix for both), and the anchor is one
// send to any of the parties: a send whose connection runs on the caller's own
// worker takes less than one whose connection runs on another (a hand-off each way), and a single
// party would make the anchor depend on which worker its connection happened to land on.
//
// Each party is a node of its own: it runs on a runtime with its own io thread, so the parties'
// receiving and acknowledging does not take the sender's threads (the sender's runtime has four).
// The sender runs as a node on several workers does: its swarm, its transport task and the caller
// of each fan-out on its first worker, its connections spread over all four workers in turn
// (TransportTuning::connection_executors), so that sends to different parties run in parallel. The
// caller sends as the client's batch send does: it hands every message to the transport at once
// and then takes the answers.
// Beside each fan-out the program reports how busy the sender's network strands were: the work of
// the swarm's strand and of each connection's strand (encryption, framing, protocol exchanges),
// summed over the fan-out's time; above 100 % means that several of them worked at once.
//
// The host's floor is the same fan-out of 1 KiB with nothing of the transport in it (host_floor.hpp):
// plain loopback sockets to echo threads, spread over as many sender threads. What its n-party round
// takes beyond its one-party round is the least the host adds to any fan-out: the program prints the
// least ratio the transport could have here, 1 + (floor(n) - floor(1)) / one send, beside the
// transport's own. Each round of the 1 KiB fan-outs also runs a floor round of n parties and one of
// a single party, so that the floor, too, is measured under the same conditions of the host.
//
// The nodes log as in use, at the level their logs have until tracing is set up (errors only);
// TRANSPORT_BENCH_LOG=info runs them at INFO, as with tracing on at that level.
//
// TRANSPORT_BENCH_AWAKE=1 asks the kernel, for the program's run, to keep idle processors in their
// shallowest idle state (a latency request of 0 through /dev/cpu_dma_latency, which takes root):
// a thread woken on an idle processor then runs at once. On a virtual machine whose idle processors
// are otherwise halted, waking one takes from tens of microseconds to milliseconds, set by the host
// rather than by the program; a fan-out wakes many at once, one send only a few.
#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "actask/rt.hpp"
#include "host_floor.hpp"
#include "p2p_transport/keypair_utils.hpp"
#include "p2p_transport/p2p.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/wrapped_executor.hpp"

namespace {

using namespace p2p_transport;
using Clock = std::chrono::steady_clock;
using Inbound = runtime::mpsc::Receiver<ReceiveTransportMessage>;

constexpr std::size_t kParties = 20;
constexpr std::size_t kSenderWorkers = 4;
constexpr std::size_t kInFlight = 256;  // inbound rate: requests in flight at once
constexpr std::size_t kWaves = 4;
constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The time spent running work of the sender's network strands: the executor they are built on times
// each piece of work that a strand hands to it.
std::atomic<std::int64_t> strand_busy_ns{0};

struct Timed {
  template <class Inner, class F>
  void operator()(const Inner& inner, F&& f) const {
    inner.execute([fn = std::forward<F>(f)]() mutable {
      const auto t0 = Clock::now();
      std::move(fn)();
      strand_busy_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
    });
  }
  friend bool operator==(const Timed&, const Timed&) = default;
};
template <class Inner>
boost::asio::any_io_executor timed(Inner inner) {
  return runtime::WrappedExecutor<Inner, Timed>(std::move(inner), Timed{});
}

// The sender: its swarm (with the transport task and the callers) on the first worker, its
// connections spread over all of its workers in turn, every strand timed.
std::expected<P2PTransport, actask::GeneralError> make_sender(runtime::Runtime& rt, P2PTransport::Params p) {
  std::vector<boost::asio::io_context*> workers;
  for (std::size_t i = 0; i < rt.threads(); ++i) workers.push_back(&rt.context_for_task());
  TransportTuning tuning;
  tuning.connection_executors = [workers, next = std::size_t{0}]() mutable {
    return timed(workers[next++ % workers.size()]->get_executor());
  };
  return P2PTransport::make(std::move(p), timed(rt.executor()), std::move(tuning));
}

struct Node {
  actask::TaskSender<P2PTransport> sender;
  p2p::PeerId peer;
};

// Spawns a transport whose inbound queue is drained by a reader on the runtime.
Node spawn_node(runtime::Runtime& rt, const std::string& seed, ConnectionMode mode, std::vector<std::string> boot,
                bool timed = false) {
  auto [tx, rx] = runtime::mpsc::channel<ReceiveTransportMessage>(8192);
  std::optional<p2p::PeerId> peer;
  auto sender = actask::rt::try_spawn<P2PTransport>(
      rt, 8192, [&](actask::TaskSender<P2PTransport>& self) -> std::expected<P2PTransport, actask::GeneralError> {
        P2PTransport::Params p;
        p.private_key = NodePrivateKey::seed(seed);
        p.bootnodes = std::move(boot);
        p.connection_mode = std::move(mode);
        p.transport_sender = std::move(tx);
        p.handler = self;
        auto t = timed ? make_sender(rt, std::move(p)) : P2PTransport::make(std::move(p), rt.executor());
        if (t) peer = t->peer_id();
        return t;
      });
  if (!sender) {
    std::fprintf(stderr, "transport did not start: %s\n", sender.error().display().c_str());
    std::exit(1);
  }
  runtime::spawn_on(rt,
                    [](Inbound in) -> boost::asio::awaitable<void> {
                      while (co_await in.recv()) {
                      }
                    }(std::move(rx)))
      .detach();
  return Node{std::move(*sender), *peer};
}

// Sends every message at once, as the client's batch send does: one caller on the sender's first
// worker hands each message to the transport (through a sender handle of its own) and then takes the
// answers in order. The future is true once every send was acknowledged.
std::future<bool> send_all(runtime::Runtime& rt, actask::TaskSender<P2PTransport> s,
                           std::vector<SendTransportMessage> messages) {
  auto done = std::make_shared<std::promise<bool>>();
  auto fut = done->get_future();
  auto caller = [](actask::TaskSender<P2PTransport> s, std::vector<SendTransportMessage> messages,
                   std::shared_ptr<std::promise<bool>> done) -> boost::asio::awaitable<void> {
    using Pending = decltype(s.mailbox.try_request(0, std::move(messages.front()), std::source_location::current()));
    std::vector<Pending> pending;
    pending.reserve(messages.size());
    for (auto& m : messages) {
      auto handle = s.mailbox;
      pending.push_back(handle.try_request(0, std::move(m), std::source_location::current()));
    }
    bool ok = true;
    for (auto& p : pending) {
      if (!p) {
        std::fprintf(stderr, "send not taken: %s\n", p.error().display().c_str());
        ok = false;
        continue;
      }
      auto answer = co_await p->recv();
      if (!answer) {
        std::fprintf(stderr, "send got no answer\n");
        ok = false;
      } else if (!*answer) {
        std::fprintf(stderr, "send failed: %s\n", answer->error().display().c_str());
        ok = false;
      }
    }
    done->set_value(ok);
  };
  boost::asio::post(rt.executor(), [&rt, job = caller(std::move(s), std::move(messages), done)]() mutable {
    runtime::spawn_on(rt, std::move(job)).detach();
  });
  return fut;
}

bool acknowledged(std::future<bool>& all) {
  return all.wait_for(std::chrono::seconds(120)) == std::future_status::ready && all.get();
}

// One sender (dialer mode, every party a bootnode) and twenty parties listening on 127.0.0.1,
// each party on a runtime of its own.
struct Net {
  runtime::Runtime rt{kSenderWorkers};
  std::vector<std::unique_ptr<runtime::Runtime>> party_runtimes;
  std::vector<Node> parties;
  std::optional<Node> sender;

  Net() {
    std::vector<std::string> boot;
    for (std::size_t i = 0; i < kParties; ++i) {
      const std::string seed = "bench party " + std::to_string(i);
      const auto id = keypair_utils::peer_id_from_private_key(NodePrivateKey::seed(seed));
      const auto port = free_port();
      party_runtimes.push_back(std::make_unique<runtime::Runtime>(1));
      parties.push_back(
          spawn_node(*party_runtimes.back(), seed, ConnectionMode::direct("127.0.0.1:" + std::to_string(port)), {}));
      boot.push_back("/ip4/127.0.0.1/tcp/" + std::to_string(port) + "/p2p/" + id->to_base58());
    }
    sender = spawn_node(rt, "bench sender", ConnectionMode::dialer(), boot, true);
    // Every connection is up before anything is measured.
    if (!fan_out(0, kParties, 16)) std::exit(1);
  }
  ~Net() {
    (void)sender->sender.stop();
    for (auto& p : parties) (void)p.sender.stop();
    // stop() cannot be awaited: give the tasks time to end (their connections close over several
    // strands) before their runtimes go, or a transport released off its stopped runtime waits for
    // its strand in vain (P2PTransport's destructor, up to 10 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // A message of `bytes` bytes to each of parties first .. first + n - 1, each with a payload of its
  // own (made here, apart from the sending that is measured).
  std::vector<SendTransportMessage> messages(std::size_t first, std::size_t n, std::size_t bytes) const {
    std::vector<SendTransportMessage> out;
    for (std::size_t i = first; i < first + n; ++i)
      out.push_back(SendTransportMessage::make(basic_types::PartyId(parties[i].peer.bytes()),
                                               std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(i))));
    return out;
  }
  // Sends every message at once and waits for every acknowledgement.
  bool send(std::vector<SendTransportMessage> batch) {
    auto all = send_all(rt, sender->sender, std::move(batch));
    return acknowledged(all);
  }
  bool fan_out(std::size_t first, std::size_t n, std::size_t bytes) { return send(messages(first, n, bytes)); }
};

std::unique_ptr<Net> the_net;
Net& net() {
  if (!the_net) the_net = std::make_unique<Net>();
  return *the_net;
}

std::mutex results_mutex;
std::map<std::pair<std::size_t, std::size_t>, double> medians;       // (parties, bytes) -> seconds
std::map<std::pair<std::size_t, std::size_t>, double> one_sends;     // (parties, bytes) -> seconds
std::map<std::pair<std::size_t, std::size_t>, double> busy_medians;  // (parties, bytes) -> share
std::map<std::size_t, std::pair<double, double>> floors;             // parties -> (n-party, one-party) seconds

transport_bench::HostFloor& host_floor() {
  static transport_bench::HostFloor host(kParties, kSenderWorkers);
  return host;
}

// Runs `f`, adds what it took to `samples` and returns what `f` returned.
template <class F>
bool measure(std::vector<double>& samples, F&& f) {
  const auto t0 = Clock::now();
  const bool ok = f();
  samples.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  return ok;
}
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_FanOut(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto bytes = static_cast<std::size_t>(state.range(1));
  auto& w = net();
  const bool with_floor = bytes == kKiB && n > 1;
  std::vector<double> times, busy, singles, floor_n, floor_1;
  // What each round measures, in an order drawn anew for each round: what ran just before a
  // measurement (a warm or a sleeping sender) is then the same mix for each of them.
  enum Measure { kFanOut, kOneSend, kFloor, kFloorOne };
  std::vector<Measure> order{kFanOut};
  if (n > 1) order.push_back(kOneSend);
  if (with_floor) order.insert(order.end(), {kFloor, kFloorOne});
  std::mt19937 draw(static_cast<std::uint32_t>(n * 7 + bytes));
  std::size_t round = 0;
  for (auto _ : state) {
    std::shuffle(order.begin(), order.end(), draw);
    const std::size_t party = round++ % n;
    for (const Measure m : order) {
      bool ok = true;
      switch (m) {
        case kFanOut: {
          auto batch = w.messages(0, n, bytes);
          const auto busy0 = strand_busy_ns.load();
          ok = measure(times, [&] { return w.send(std::move(batch)); });
          busy.push_back(static_cast<double>(strand_busy_ns.load() - busy0) * 1e-9 / times.back());
          state.SetIterationTime(times.back());
          break;
        }
        case kOneSend: {
          auto one = w.messages(party, 1, bytes);
          ok = measure(singles, [&] { return w.send(std::move(one)); });
          break;
        }
        case kFloor:
          ok = measure(floor_n, [&] { return host_floor().round(n, bytes); });
          break;
        case kFloorOne:
          ok = measure(floor_1, [&] { return host_floor().round(1, bytes); });
          break;
      }
      if (!ok) {
        state.SkipWithError(m == kFloor || m == kFloorOne ? "a loopback socket failed" : "a send was not acknowledged");
        return;
      }
    }
  }
  if (singles.empty()) singles = times;
  state.counters["p50_us"] = median(times) * 1e6;
  state.counters["one_send_p50_us"] = median(singles) * 1e6;
  state.counters["strand_busy"] = median(busy);
  std::lock_guard lock(results_mutex);
  medians[{n, bytes}] = median(times);
  one_sends[{n, bytes}] = median(singles);
  busy_medians[{n, bytes}] = median(busy);
  if (with_floor) floors[n] = {median(floor_n), median(floor_1)};
}

void BM_InboundAcknowledged(benchmark::State& state) {
  auto& w = net();
  const auto to = basic_types::PartyId(w.parties[0].peer.bytes());
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (std::size_t wave = 0; wave < kWaves; ++wave) {
      std::vector<SendTransportMessage> messages;
      for (std::size_t i = 0; i < kInFlight; ++i)
        messages.push_back(SendTransportMessage::make(to, std::vector<std::uint8_t>(1024, 7)));
      auto all = send_all(w.rt, w.sender->sender, std::move(messages));
      if (!acknowledged(all)) {
        state.SkipWithError("a send was not acknowledged");
        return;
      }
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kInFlight * kWaves));
}

}  // namespace

BENCHMARK(BM_FanOut)
    ->ArgsProduct({{1, 3, 5, 10, 20}, {kKiB}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_FanOut)
    ->ArgsProduct({{1, 3, 5, 10, 20}, {kMiB}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_InboundAcknowledged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  if (const char* v = std::getenv("TRANSPORT_BENCH_LOG"); v && std::string_view(v) == "info")
    runtime::log::set_level(spdlog::level::info);
  // Held open for the whole run: the request lasts as long as the descriptor.
  int awake = -1;
  if (const char* v = std::getenv("TRANSPORT_BENCH_AWAKE"); v && std::string_view(v) == "1") {
    awake = ::open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC);
    const std::int32_t zero = 0;
    if (awake < 0 || ::write(awake, &zero, sizeof zero) != static_cast<ssize_t>(sizeof zero)) {
      std::fprintf(stderr, "TRANSPORT_BENCH_AWAKE: cannot keep processors awake: %s\n", std::strerror(errno));
      return 1;
    }
    std::printf("idle processors are kept in their shallowest idle state for this run\n");
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The figures come first: closing twenty-one nodes takes a while.
  std::unique_lock lock(results_mutex);
  std::printf(
      "\nfan-out, p50; anchor = one acknowledged send to one of the same parties, to each in turn, in the "
      "fan-out's rounds; busy = the sender's network strands' work over the fan-out's time\n");
  std::printf("  %-22s %12s %12s %7s %8s %6s\n", "path", "ours", "anchor", "ratio", "target", "busy");
  for (const auto bytes : {std::size_t(kKiB), std::size_t(kMiB)}) {
    for (const std::size_t n : {1, 3, 5, 10, 20}) {
      if (!medians.count({n, bytes})) continue;
      const char* target = bytes == kKiB && n == 10 ? "<= 2" : bytes == kMiB && n == 5 ? "<= 1.5" : "-";
      const std::string path = "fan-out " + std::string(bytes == kKiB ? "1 KiB" : "1 MiB") + " to " + std::to_string(n);
      std::printf("  %-22s %9.1f us %9.1f us %7.2f %8s %5.0f%%\n", path.c_str(), medians[{n, bytes}] * 1e6,
                  one_sends[{n, bytes}] * 1e6, medians[{n, bytes}] / one_sends[{n, bytes}], target,
                  busy_medians[{n, bytes}] * 100);
    }
  }
  if (!floors.empty()) {
    std::printf(
        "\nhost floor, the same fan-out of 1 KiB over plain loopback sockets, p50, measured in the rounds "
        "above; least = the least ratio the transport could have here, 1 + (n echoes - one echo) / one send\n");
    std::printf("  %-22s %12s %12s %7s %8s\n", "path", "n echoes", "one echo", "least", "ours");
    for (const auto& [n, floor] : floors) {
      if (n == 1) continue;
      const auto [many, one] = floor;
      const double send = one_sends[{n, kKiB}];
      const std::string path = "floor 1 KiB to " + std::to_string(n);
      std::printf("  %-22s %9.1f us %9.1f us %7.2f %8.2f\n", path.c_str(), many * 1e6, one * 1e6,
                  1 + (many - one) / send, medians[{n, kKiB}] / send);
    }
  }
  std::fflush(stdout);
  lock.unlock();
  the_net.reset();
  if (awake >= 0) ::close(awake);
  return 0;
}
