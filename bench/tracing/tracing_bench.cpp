// The cost of one span with two events: with no pipeline installed (target ≤ 50 ns), and with the
// JSON file layer on (target ≤ 2 µs). The same for a span of the runtime (runtime::Span), which the
// pipeline records through its sink: off, it costs its handle (an allocation); on, the same path. Anchors measured in
// the same run: a relaxed atomic load and branch (what "off" can at best cost) and formatting one comparable line with
// fmt (what a JSON line costs at least). The ratios are printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "runtime/span.hpp"
#include "tracing/layers.hpp"
#include "tracing/subscriber.hpp"

namespace {

using tracing::Level;

void span_with_two_events() {
  auto span = CORVANE_SPAN(Level::Info, "client::store", "store_secrets", {{"cluster", "c1"}});
  auto entered = span.enter();
  CORVANE_EVENT(Level::Info, "client::store", "quote received", {{"price", "12"}});
  CORVANE_EVENT(Level::Info, "client::store", "stored", {{"parties", "5"}});
}

void runtime_span_with_two_events() {
  auto span = runtime::Span::make("store_secrets", "client::store", {{"cluster", "c1"}});
  auto entered = span.enter();
  CORVANE_EVENT(Level::Info, "client::store", "quote received", {{"price", "12"}});
  CORVANE_EVENT(Level::Info, "client::store", "stored", {{"parties", "5"}});
}

std::atomic<int> g_flag{0};

void BM_AnchorAtomicBranch(benchmark::State& state) {
  for (auto _ : state) {
    if (g_flag.load(std::memory_order_relaxed) > 4) benchmark::DoNotOptimize(g_flag);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AnchorAtomicBranch);

void BM_SpanOff(benchmark::State& state) {
  tracing::install(nullptr);
  for (auto _ : state) span_with_two_events();
}
BENCHMARK(BM_SpanOff);

void BM_RuntimeSpanOff(benchmark::State& state) {
  tracing::install(nullptr);
  for (auto _ : state) runtime_span_with_two_events();
}
BENCHMARK(BM_RuntimeSpanOff);

void BM_AnchorFormatLine(benchmark::State& state) {
  for (auto _ : state) {
    auto line =
        fmt::format(R"({{"timestamp":"{}","level":"INFO","fields":{{"message":"{}","price":"{}"}},"target":"{}"}})",
                    "2026-12-17T00:00:00.000000Z", "quote received", 12, "client::store");
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_AnchorFormatLine);

template <void (*Work)()>
void BM_JsonFile(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / ("tracing-bench-" + std::to_string(::getpid()));
  auto writer = std::make_shared<tracing::NonBlockingWriter>(std::fopen(path.c_str(), "wb"));
  std::vector<std::unique_ptr<tracing::Layer>> layers;
  layers.push_back(tracing::json_layer(writer));
  tracing::install(std::make_shared<tracing::Subscriber>(tracing::Filter::parse("info"), std::move(layers)));
  for (auto _ : state) Work();
  tracing::install(nullptr);
  state.counters["dropped_lines"] = static_cast<double>(writer->dropped());
  writer->stop();
  std::filesystem::remove(path);
}
BENCHMARK(BM_JsonFile<span_with_two_events>)->Name("BM_SpanJsonFile");
BENCHMARK(BM_JsonFile<runtime_span_with_two_events>)->Name("BM_RuntimeSpanJsonFile");

class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collect reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.ns;
  if (t.count("BM_SpanOff") && t.count("BM_AnchorAtomicBranch")) {
    std::printf("span off: %.1f ns (target <= 50 ns), anchor atomic branch %.2f ns, ratio %.1f\n", t["BM_SpanOff"],
                t["BM_AnchorAtomicBranch"], t["BM_SpanOff"] / t["BM_AnchorAtomicBranch"]);
  }
  if (t.count("BM_SpanJsonFile") && t.count("BM_AnchorFormatLine")) {
    std::printf("span with JSON file: %.1f ns (target <= 2000 ns), anchor one formatted line %.1f ns, ratio %.1f\n",
                t["BM_SpanJsonFile"], t["BM_AnchorFormatLine"], t["BM_SpanJsonFile"] / t["BM_AnchorFormatLine"]);
  }
  if (t.count("BM_RuntimeSpanOff") && t.count("BM_AnchorAtomicBranch")) {
    std::printf("runtime span off: %.1f ns (no target: its handle's allocation), ratio to the atomic branch %.1f\n",
                t["BM_RuntimeSpanOff"], t["BM_RuntimeSpanOff"] / t["BM_AnchorAtomicBranch"]);
  }
  if (t.count("BM_RuntimeSpanJsonFile") && t.count("BM_AnchorFormatLine")) {
    std::printf("runtime span with JSON file: %.1f ns (target <= 2000 ns), ratio to one formatted line %.1f\n",
                t["BM_RuntimeSpanJsonFile"], t["BM_RuntimeSpanJsonFile"] / t["BM_AnchorFormatLine"]);
  }
  benchmark::Shutdown();
}
