// Loopback throughput and request-acknowledge round trips, ours<->ours and against js-libp2p in the
// same run. Each node runs on its own thread; the js peers are started once and killed at exit.
//
//   one stream:   a stream of N bytes written to the peer's drain protocol until it answers the count
//   round trips:  1,000 concurrent 64 KiB requests on "/transport-message/1", each acknowledged 01 00
//   ws one stream: the one-stream exchange over WebSocket (/ws) connections instead of TCP
//   anchors:      full frames sealed on one core by the transport's cipher and by libsodium
#include <benchmark/benchmark.h>

#include <sodium.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "node_peer.hpp"
#include "p2p/frame_sharing.hpp"
#include "p2p/noise.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"

namespace {

using namespace p2p;
using request_response::Bytes;

constexpr std::size_t kStreamBytes = 256 << 20;
constexpr std::size_t kJsStreamBytes = 64 << 20;
constexpr std::size_t kRequests = 1000;
constexpr std::size_t kRequestBytes = 64 << 10;

struct Node {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  ~Node() {
    work.reset();
    io.stop();
    thread.join();
  }
  template <class T>
  T run(Task<T> t) {
    return asio::co_spawn(io, std::move(t), asio::use_future).get();
  }
};

Task<Result<std::size_t>> drain(ByteStream& s) {
  std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto n = co_await s.read_some(buf);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return total;
    total += *n;
  }
}

ProtocolHandler drain_handler() {
  return [](StreamPtr s, PeerId) -> Task<void> {
    auto n = co_await drain(*s);
    if (!n) co_return;
    const std::string text = std::to_string(*n);
    co_await s->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    co_await s->close_write();
  };
}

request_response::Handler acknowledge() {
  return [](const PeerId&, Bytes) -> Task<Result<Bytes>> { co_return Bytes(1, 0x00); };
}

struct OurNode {
  Node node;
  Swarm swarm{node.io.get_executor(), identity::Keypair::generate()};
  request_response::RequestResponse rr{swarm, request_response::transport_message_config(), acknowledge()};
  Multiaddr address;
  explicit OurNode(std::string listen = "/ip4/127.0.0.1/tcp/0") {
    address = node.run([this, listen]() -> Task<Multiaddr> {
      swarm.handle("/drain/1", drain_handler());
      auto a = swarm.listen(*Multiaddr::parse(listen));
      co_return a ? a->with(multiaddr_component::P2p(swarm.local_peer_id())) : Multiaddr();
    }());
  }
  ~OurNode() {
    node.run([this]() -> Task<int> {
      swarm.close();
      co_return 0;
    }());
  }

  bool connect(const Multiaddr& to) {
    return node.run([this, to]() -> Task<bool> { co_return (co_await swarm.dial(to)).has_value(); }());
  }

  // Seconds for one stream of `bytes` to the peer's drain; negative on failure.
  double stream_to(const PeerId& peer, std::size_t bytes) {
    return node.run([this, peer, bytes]() -> Task<double> {
      const Bytes chunk(1 << 20, 0x5a);
      const auto start = std::chrono::steady_clock::now();
      auto s = co_await swarm.open_stream(peer, "/drain/1");
      if (!s) co_return -1;
      for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
        if (!co_await (*s)->write(chunk)) co_return -1;
      if (!co_await (*s)->close_write()) co_return -1;
      std::vector<std::uint8_t> answer(32);
      auto n = co_await read_exact_or_end(**s, answer);
      std::size_t got = 0;
      std::from_chars(reinterpret_cast<const char*>(answer.data()), reinterpret_cast<const char*>(answer.data()) + n,
                      got);
      if (got != bytes) co_return -1;
      co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }());
  }

  static Task<std::size_t> read_exact_or_end(ByteStream& s, std::vector<std::uint8_t>& out) {
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = co_await s.read_some(std::span(out).subspan(got));
      if (!n || *n == 0) break;
      got += *n;
    }
    co_return got;
  }

  // Seconds for `count` concurrent requests of `size` bytes, each acknowledged; negative on failure.
  double round_trips(const PeerId& peer, std::size_t count, std::size_t size) {
    return node.run([this, peer, count, size]() -> Task<double> {
      auto ex = co_await asio::this_coro::executor;
      request_response::RequestResponse client(swarm, request_response::transport_message_config());
      // Each request's body is made before the clock starts and moved into its request, as the js
      // peer sends one body made before its clock starts: the exchange is timed, not a copy of it.
      std::vector<Bytes> bodies(count, Bytes(size, 0x42));
      std::size_t done = 0, failed = 0;
      Signal finished(ex);
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < count; ++i) {
        asio::co_spawn(
            ex,
            [&, i]() -> Task<void> {
              auto r = co_await client.send_request(peer, std::move(bodies[i]));
              if (!r || r->size() != 1 || (*r)[0] != 0) ++failed;
              ++done;
              finished.notify();
            },
            asio::detached);
      }
      while (done < count) co_await finished.wait();
      if (failed) co_return -1;
      co_return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }());
  }
};

struct JsPeer {
  Node node;
  test::NodePeer peer;
  std::optional<PeerId> id;
  Multiaddr address;
  // With `websocket`, the peer also listens on /ws, and `address` is that listener's.
  explicit JsPeer(bool websocket = false)
      : peer(node.io, "tests/p2p/libp2p_peer.mjs", websocket ? R"({"ws":true})" : "") {
    auto hello = node.run(peer.start());
    if (!hello) return;
    auto pid = PeerId::from_base58((*hello)["peer"].get<std::string>());
    std::string text = (*hello)["addrs"][0].get<std::string>();
    for (const auto& a : (*hello)["addrs"])
      if (websocket && a.get<std::string>().find("/ws/") != std::string::npos) text = a.get<std::string>();
    auto addr = Multiaddr::parse(text);
    if (pid && addr) {
      id = *pid;
      address = addr->peer_id() ? *addr : addr->with(multiaddr_component::P2p(*pid));
    }
  }
  std::optional<nlohmann::json> call(nlohmann::json cmd) { return node.run(peer.call(cmd, std::chrono::seconds(300))); }
  double seconds(nlohmann::json cmd) {
    auto r = call(cmd);
    if (!r || !r->contains("seconds")) return -1;
    return (*r)["seconds"].get<double>();
  }
};

// Two of our nodes connected to each other, for the benchmarks between ours alone (no js process
// runs while they are timed or profiled).
struct OursWorld {
  OurNode a, b;
  bool ok = a.connect(b.address);
};

OursWorld& ours_world() {
  static OursWorld w;
  return w;
}

// Nodes shared by every benchmark against the js peers.
struct World {
  OurNode a, b;
  JsPeer js1, js2;
  bool ok = false;
  World() {
    ok = js1.id && js2.id && a.connect(b.address) && a.connect(js1.address) && b.connect(js1.address);
    const auto dial = nlohmann::json{{"cmd", "dial"}, {"addr", js2.address.to_string()}};
    ok = ok && js1.call(dial).has_value();
  }
};

World& world() {
  static World w;
  return w;
}

// The same over WebSocket: every connection is a /ws one.
struct WsWorld {
  OurNode a{"/ip4/127.0.0.1/tcp/0/ws"}, b{"/ip4/127.0.0.1/tcp/0/ws"};
  JsPeer js1{true}, js2{true};
  bool ok = false;
  WsWorld() {
    ok = js1.id && js2.id && a.connect(b.address) && a.connect(js1.address);
    const auto dial = nlohmann::json{{"cmd", "dial"}, {"addr", js2.address.to_string()}};
    ok = ok && js1.call(dial).has_value();
  }
};

WsWorld& ws_world() {
  static WsWorld w;
  return w;
}

// Sets the iteration's time and adds its bytes to the rate counter (bits over all iterations' time).
void report(benchmark::State& state, double seconds, std::size_t bytes) {
  if (seconds < 0) {
    state.SkipWithError("exchange failed");
    return;
  }
  state.SetIterationTime(seconds);
  auto& c = state.counters["Gbit/s"];
  c = benchmark::Counter(c.value + static_cast<double>(bytes) * 8 / 1e9, benchmark::Counter::kIsRate);
}

void BM_OneStream_OursToOurs(benchmark::State& state) {
  auto& w = ours_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) report(state, w.a.stream_to(w.b.swarm.local_peer_id(), kStreamBytes), kStreamBytes);
}

void BM_OneStream_OursToJs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) report(state, w.a.stream_to(*w.js1.id, kJsStreamBytes), kJsStreamBytes);
}

void BM_OneStream_JsToOurs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd =
      nlohmann::json{{"cmd", "throughput"}, {"peer", w.a.swarm.local_peer_id().to_base58()}, {"size", kJsStreamBytes}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kJsStreamBytes);
}

void BM_OneStream_JsToJs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd = nlohmann::json{{"cmd", "throughput"}, {"peer", w.js2.id->to_base58()}, {"size", kJsStreamBytes}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kJsStreamBytes);
}

void BM_WsOneStream_OursToOurs(benchmark::State& state) {
  auto& w = ws_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) report(state, w.a.stream_to(w.b.swarm.local_peer_id(), kStreamBytes), kStreamBytes);
}

void BM_WsOneStream_OursToJs(benchmark::State& state) {
  auto& w = ws_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) report(state, w.a.stream_to(*w.js1.id, kJsStreamBytes), kJsStreamBytes);
}

void BM_WsOneStream_JsToOurs(benchmark::State& state) {
  auto& w = ws_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd =
      nlohmann::json{{"cmd", "throughput"}, {"peer", w.a.swarm.local_peer_id().to_base58()}, {"size", kJsStreamBytes}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kJsStreamBytes);
}

void BM_WsOneStream_JsToJs(benchmark::State& state) {
  auto& w = ws_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd = nlohmann::json{{"cmd", "throughput"}, {"peer", w.js2.id->to_base58()}, {"size", kJsStreamBytes}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kJsStreamBytes);
}

void BM_RoundTrips_OursToOurs(benchmark::State& state) {
  auto& w = ours_world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state)
    report(state, w.a.round_trips(w.b.swarm.local_peer_id(), kRequests, kRequestBytes), kRequests * kRequestBytes);
}

void BM_RoundTrips_OursToJs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  for (auto _ : state) report(state, w.a.round_trips(*w.js1.id, kRequests, kRequestBytes), kRequests * kRequestBytes);
}

void BM_RoundTrips_JsToOurs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd = nlohmann::json{
      {"cmd", "bench"}, {"peer", w.a.swarm.local_peer_id().to_base58()}, {"size", kRequestBytes}, {"count", kRequests}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kRequests * kRequestBytes);
}

void BM_RoundTrips_JsToJs(benchmark::State& state) {
  auto& w = world();
  if (!w.ok) return state.SkipWithError("set-up failed");
  const auto cmd =
      nlohmann::json{{"cmd", "bench"}, {"peer", w.js2.id->to_base58()}, {"size", kRequestBytes}, {"count", kRequests}};
  for (auto _ : state) report(state, w.js1.seconds(cmd), kRequests * kRequestBytes);
}

// Anchors for the stream: sealing full Noise frames on one core, with the transport's own cipher
// state and with libsodium's implementation of the same construction.
void seal_frames(benchmark::State& state, auto&& seal) {
  std::vector<std::uint8_t> plaintext(noise::kMaxPlaintext, 0x5a), sealed(noise::kMaxFrame);
  std::uint64_t nonce = 0;
  for (auto _ : state) {
    seal(plaintext, sealed, nonce++);
    benchmark::DoNotOptimize(sealed.data());
  }
  state.counters["Gbit/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * plaintext.size() * 8 / 1e9,
                                                benchmark::Counter::kIsRate);
}

void BM_AnchorSealFrames_Transport(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  noise::CipherState cipher(key);
  seal_frames(state, [&](const auto& plaintext, auto& sealed, std::uint64_t) {
    if (!cipher.encrypt({}, plaintext, sealed.data())) state.SkipWithError("seal failed");
  });
}

void BM_AnchorSealFrames_Libsodium(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium unavailable");
  std::array<std::uint8_t, 32> key{};
  seal_frames(state, [&](const auto& plaintext, auto& sealed, std::uint64_t n) {
    std::uint8_t iv[12] = {};
    std::memcpy(iv + 4, &n, 8);
    crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plaintext.data(), plaintext.size(), nullptr, 0,
                                              nullptr, iv, key.data());
  });
}

}  // namespace

BENCHMARK(BM_AnchorSealFrames_Transport);
BENCHMARK(BM_AnchorSealFrames_Libsodium);
BENCHMARK(BM_OneStream_OursToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_OneStream_OursToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_OneStream_JsToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_OneStream_JsToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_RoundTrips_OursToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RoundTrips_OursToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoundTrips_JsToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoundTrips_JsToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WsOneStream_OursToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_WsOneStream_OursToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WsOneStream_JsToOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_WsOneStream_JsToJs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

namespace {

// Keeps each benchmark's rate (Gbit/s) for the table printed after the run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> gbits;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (auto it = run.counters.find("Gbit/s"); it != run.counters.end() && !run.error_occurred)
        gbits[run.benchmark_name()] = it->second.value;
    ConsoleReporter::ReportRuns(runs);
  }
};

// The rows of the paths with a target: ours against its anchor measured in this run.
void print_table(const std::map<std::string, double>& gbits) {
  auto at = [&](std::string_view prefix) {
    for (const auto& [name, value] : gbits)
      if (name.starts_with(prefix)) return value;
    return 0.0;
  };
  // Large Noise transfers share their frames with a cipher thread only while the machine has a core to
  // spare: say which way this run went, and the load it saw.
  double load = 0;
  getloadavg(&load, 1);
  std::printf("\nNoise frames shared with a cipher thread at the end of the run: %s (load average %.1f, %u cores)\n",
              p2p::noise::frame_sharing_now() ? "yes" : "no", load, std::thread::hardware_concurrency());
  std::printf("\n| path | ours | anchor | ratio | target |\n|---|---|---|---|---|\n");
  const double stream = at("BM_OneStream_OursToOurs/"), sealed = at("BM_AnchorSealFrames_Transport");
  if (stream > 0 && sealed > 0)
    std::printf(
        "| one stream ours to ours, Noise + Yamux, loopback | %.2f Gbit/s | full frames sealed on one core by the "
        "transport's cipher: %.2f Gbit/s | %.2f | >= 12 Gbit/s |\n",
        stream, sealed, stream / sealed);
  // Same bytes each way, so the rates stand for the inverse times.
  const double ours = at("BM_RoundTrips_OursToOurs/"), js = at("BM_RoundTrips_JsToJs/");
  if (ours > 0 && js > 0)
    std::printf(
        "| %zu concurrent %zu KiB request + acknowledgement, loopback | %.1f ms | js-libp2p to js-libp2p: %.1f ms | "
        "%.1fx faster | >= 10x faster |\n",
        kRequests, kRequestBytes >> 10, kRequests * kRequestBytes * 8 / ours / 1e6,
        kRequests * kRequestBytes * 8 / js / 1e6, ours / js);
}

}  // namespace

// The js peer's script is found through CORVANE_SOURCE_DIR; without it, through the source tree this
// program was built from, so the benchmark runs from any working directory.
int main(int argc, char** argv) {
  ::setenv("CORVANE_SOURCE_DIR", CORVANE_BENCH_SOURCE_DIR, /*overwrite=*/0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter.gbits);
  benchmark::Shutdown();
  return 0;
}
