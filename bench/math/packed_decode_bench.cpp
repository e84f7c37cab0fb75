// Reading a large vector of ring tuples of the 64-bit prime in the compact form (as a node's answer
// to a retrieve holds them, 150,000 of them), packed, beside a plain memcpy of the same bytes into
// a fresh buffer of their size. After the runs a line gives the read over the memcpy anchor of the
// same run (ratio = ours / anchor in time; lower is better).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench_common/recording_reporter.hpp"
#include "math/modular/packed_encoding.hpp"
#include "serde/serde.hpp"

namespace {

constexpr std::size_t kTuples = 150'000;

const std::vector<std::uint8_t>& wire() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::mt19937_64 rng(3);
    std::vector<math::EncodedRingTuple> tuples;
    tuples.reserve(kTuples);
    for (std::size_t i = 0; i < kTuples; ++i) {
      std::uint8_t value[8];
      const std::uint64_t v = rng();
      std::memcpy(value, &v, sizeof value);
      tuples.push_back(math::EncodedRingTuple{
          math::EncodedModularNumber(std::span<const std::uint8_t>(value), math::EncodedModulo::U64SophiePrime),
          static_cast<std::uint8_t>(rng())});
    }
    return *serde::compact::encode(tuples);
  }();
  return bytes;
}

void BM_MemcpyTuplesBytes(benchmark::State& state) {
  const auto& bytes = wire();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(bytes.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_DecodePackedTuples(benchmark::State& state) {
  const auto& bytes = wire();
  for (auto _ : state) {
    auto r = serde::compact::decode<math::PackedRingTuples>(bytes);
    if (!r || r->size() != kTuples) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void print_table(const bench_common::RecordingReporter& runs) {
  const double anchor = runs.time("BM_MemcpyTuplesBytes");
  const double ours = runs.time("BM_DecodePackedTuples");
  if (anchor <= 0 || ours <= 0) return;
  std::printf(
      "\npacked read of %zu ring tuples (%zu bytes): %.1f us, anchor memcpy into a fresh buffer %.1f us, "
      "ratio %.2f\n",
      kTuples, wire().size(), ours / 1e3, anchor / 1e3, ours / anchor);
}

}  // namespace

BENCHMARK(BM_MemcpyTuplesBytes);
BENCHMARK(BM_DecodePackedTuples);

int main(int argc, char** argv) { return bench_common::run_benchmarks(argc, argv, print_table); }
