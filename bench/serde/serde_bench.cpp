// Throughput of the compact encoding (the codec's body form) and the fixed-width form, beside a
// plain memcpy of the same number of bytes. After the runs a table gives the frame codec over the
// memcpy anchor of the same run (ratio = ours / anchor in bytes per second; target >= 0.9).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "bench_common/recording_reporter.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"

namespace {

struct Blob {
  std::vector<std::uint8_t> data;
  template <class Ar>
  void fields(Ar& ar) {
    // Hands the archive a reference to the member; this one list of fields describes the type to
    // the encoder and the decoder alike.
    ar(data);
  }
};

struct Small {
  std::uint32_t id = 0;
  std::uint64_t amount = 0;
  bool flag = false;
  std::string name;
  template <class Ar>
  void fields(Ar& ar) {
    // The archive sees the fields in this order, so reordering them changes the encoded form.
    ar(id, amount, flag, name);
  }
};

Blob make_blob() {
  Blob b;
  b.data.resize(1 << 20);
  // The fixed seed gives the same bytes on every call, so the memcpy anchor and the frame
  // benchmarks work on equal data.
  std::mt19937 rng(1);
  for (auto& x : b.data) x = static_cast<std::uint8_t>(rng());
  return b;
}

std::vector<Small> make_records() {
  std::vector<Small> v(10'000);
  std::mt19937_64 rng(2);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i].id = static_cast<std::uint32_t>(i);
    // The second draw picks a shift of 0 to 63, which spreads the amounts over all magnitudes;
    // unshifted draws would nearly all be close to 64 bits long. A shift of 60, for example,
    // leaves at most 15. The remainder also keeps the shift below the type's width.
    v[i].amount = rng() >> (rng() % 64);
    v[i].flag = (i & 1) != 0;
    // Names are 8 to 11 characters long, from "record-0" to "record-9999".
    v[i].name = "record-" + std::to_string(i);
  }
  return v;
}

// Counts the compact size of the value as the bytes of one iteration. Call it after the loop, when
// the iteration count is final; the size is then worked out once, outside the timing.
template <class T>
void set_bytes(benchmark::State& state, const T& value) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(*serde::compact::encoded_size(value)));
}

void BM_Memcpy1MiB(benchmark::State& state) {
  const Blob b = make_blob();
  // Allocated once and reused, so the anchor measures the copy alone.
  std::vector<std::uint8_t> out(b.data.size());
  for (auto _ : state) {
    std::memcpy(out.data(), b.data.data(), b.data.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(b.data.size()));
}

void BM_FrameEncode1MiB(benchmark::State& state) {
  const Blob b = make_blob();
  // The result is made and destroyed in every iteration, so that cost is part of the measured
  // time, unlike in the memcpy anchor.
  for (auto _ : state) benchmark::DoNotOptimize(serde::frame::encode(b));
  set_bytes(state, b);
}

void BM_FrameDecode1MiB(benchmark::State& state) {
  // Copied out of the temporary result, so the frame stays valid for the whole loop.
  const auto frame = *serde::frame::encode(make_blob());
  for (auto _ : state) benchmark::DoNotOptimize(serde::frame::decode<Blob>(frame));
  // Counts the bytes of the whole frame, where the encode benchmark counts the compact size of the
  // blob.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(frame.size()));
}

// Copies as many bytes as the compact form of the records takes, which gives the two compact
// record benchmarks a floor of their own size. The final table does not use it.
void BM_MemcpyRecordsSize(benchmark::State& state) {
  const auto bytes = *serde::compact::encode(make_records());
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void BM_CompactEncodeRecords(benchmark::State& state) {
  const auto records = make_records();
  for (auto _ : state) benchmark::DoNotOptimize(serde::compact::encode(records));
  set_bytes(state, records);
  // Must match the number of records made by make_records.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

void BM_CompactDecodeRecords(benchmark::State& state) {
  const auto bytes = *serde::compact::encode(make_records());
  for (auto _ : state) benchmark::DoNotOptimize(serde::compact::decode<std::vector<Small>>(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

// Reports records per second only. set_bytes would count the compact size, which is not what this
// form writes, so compare it with the compact benchmarks by items.
void BM_FixedEncodeRecords(benchmark::State& state) {
  const auto records = make_records();
  for (auto _ : state) benchmark::DoNotOptimize(serde::fixed::encode(records));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

void BM_FixedDecodeRecords(benchmark::State& state) {
  const auto bytes = *serde::fixed::encode(make_records());
  for (auto _ : state) benchmark::DoNotOptimize(serde::fixed::decode<std::vector<Small>>(bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10'000);
}

void print_table(const bench_common::RecordingReporter& runs) {
  // Decimal gigabytes: 1 MiB in 50 microseconds is about 21.0 GB/s.
  const auto at = [&](const char* name) { return runs.counter(name, "bytes_per_second") / 1e9; };
  const double anchor = at("BM_Memcpy1MiB");
  // Without a positive anchor rate there is no ratio to form, so no table is printed.
  if (anchor <= 0) return;
  std::printf("\n| path | ours | anchor | ratio | target |\n|---|---|---|---|---|\n");
  // std::pair turns the literals into const char pointers, so both entries have one type although
  // the strings differ in length.
  for (const auto& [name, label] : {std::pair{"BM_FrameEncode1MiB", "frame encode of a 1 MiB blob"},
                                    std::pair{"BM_FrameDecode1MiB", "frame decode of a 1 MiB blob"}}) {
    const double ours = at(name);
    // A row without a positive rate is left out. At 18 GB/s against an anchor of 20 the ratio is
    // 0.90, just on target.
    if (ours > 0)
      std::printf("| %s | %.1f GB/s | `memcpy` of the same bytes %.1f GB/s | %.2f | >= 0.9 |\n", label, ours, anchor,
                  ours / anchor);
  }
}

}  // namespace

BENCHMARK(BM_Memcpy1MiB);
BENCHMARK(BM_FrameEncode1MiB);
BENCHMARK(BM_FrameDecode1MiB);
BENCHMARK(BM_MemcpyRecordsSize);
BENCHMARK(BM_CompactEncodeRecords);
BENCHMARK(BM_CompactDecodeRecords);
BENCHMARK(BM_FixedEncodeRecords);
BENCHMARK(BM_FixedDecodeRecords);

// print_table is passed as a callback and gets the recorded runs, from which it looks up rates by
// benchmark name; renaming a benchmark means changing the names there too.
int main(int argc, char** argv) { return bench_common::run_benchmarks(argc, argv, print_table); }
