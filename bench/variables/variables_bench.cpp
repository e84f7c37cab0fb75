// Particles made per second for a 10,000-element secret array and a 1 MiB blob at each width, with
// the steps apart (encode, reconstruct factors, mask), and outputs recovered per second. The
// blinding-factor shares come from the test node model (5 parties, degree 2). Every benchmark
// runs five times, shuffled with the others, unless --benchmark_repetitions says otherwise; the
// table takes the medians of the CPU times.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dealer_model.hpp"
#include "variables/outputs/party_output.hpp"
#include "variables/outputs/recovered_output.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"

namespace {

using basic_types::QuonType;
using basic_types::UserValue;
constexpr std::size_t parties = 5;
constexpr std::size_t degree = 2;

UserValue array_secret() {
  std::vector<UserValue> values;
  values.reserve(10000);
  for (std::uint64_t i = 0; i < 10000; ++i)
    values.push_back(UserValue::new_secret_unsigned_integer(basic_types::SecretUint(i * 7919)));
  return *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(values));
}
UserValue blob_secret() {
  core::WipedBytes bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return UserValue::new_secret_blob(std::move(bytes));
}

// Every party's shares of the factors of one secret: one reference per leaf, `elements` factors each.
template <class M>
struct Setup {
  dealer_model::Model model{8 * M::limbs, parties, degree, 5};
  shamir::ShamirSecretSharer<M> sharer =
      *shamir::ShamirSecretSharer<M>::make(model.parties()[0], degree, model.parties());
  std::vector<variables::particle::PartySharesByReference<M>> maps =
      std::vector<variables::particle::PartySharesByReference<M>>(parties);

  Setup(std::size_t leaves, std::size_t elements) {
    for (std::uint64_t offset = 0; offset < leaves; ++offset) {
      std::vector<variables::EncodedBlindingFactorShares> encoded(parties);
      for (std::size_t e = 0; e < elements; ++e) {
        auto s = model.share_factor(model.factor());
        for (std::size_t j = 0; j < parties; ++j) encoded[j].shares.push_back(s[j]);
      }
      for (std::size_t j = 0; j < parties; ++j)
        maps[j].emplace(variables::SecretReferenceIdentifier{"s", 1, offset},
                        *variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(encoded[j]));
    }
  }
  variables::particle::PartyShareList<M> list() const {
    variables::particle::PartyShareList<M> out;
    for (std::size_t j = 0; j < parties; ++j) out.emplace_back(model.parties()[j], maps[j]);
    return out;
  }
};

template <class M>
std::size_t leaves_and_elements(const UserValue& v, std::size_t& elements) {
  const std::size_t leaves = v.leaf_count().value_or(1);
  elements = v.as_array() ? 1
                          : (v.get_if<basic_types::QuonValueKind::SecretBlob>()->size() +
                             variables::encoders::blob_chunk_size<M>() - 1) /
                                variables::encoders::blob_chunk_size<M>();
  return leaves;
}

enum class Secret { Array, Blob };
const UserValue& secret_of(Secret s) {
  static const UserValue array = array_secret();
  static const UserValue blob = blob_secret();
  return s == Secret::Array ? array : blob;
}

template <class M, Secret S>
void BM_Encode(benchmark::State& state) {
  const UserValue& v = secret_of(S);
  for (auto _ : state) benchmark::DoNotOptimize(variables::encoders::encode_secret<M>(v));
  state.SetItemsProcessed(state.iterations() *
                          (S == Secret::Array ? 10000 : (1 << 20) / variables::encoders::blob_chunk_size<M>()));
}

template <class M, Secret S>
void BM_ReconstructFactors(benchmark::State& state) {
  const UserValue& v = secret_of(S);
  std::size_t elements = 0;
  const std::size_t leaves = leaves_and_elements<M>(v, elements);
  Setup<M> setup(leaves, elements);
  // As the particle step does it: the parties' coefficients once, then the references through a
  // table of share pointers, one row per reference in reference order, the factors of all the
  // references into one buffer sized for them: the one-element references (an array's leaves) in
  // one pass over their rows, any other reference by its columns.
  using Tuple = math::RingTuple<typename M::SophiePrime>;
  std::vector<basic_types::PartyId> party_ids(setup.model.parties().begin(), setup.model.parties().end());
  std::map<variables::SecretReferenceIdentifier, std::vector<std::span<const Tuple>>> by_reference;
  for (std::size_t j = 0; j < parties; ++j)
    for (const auto& entry : setup.maps[j]) by_reference[entry.reference].emplace_back(setup.maps[j].shares(entry));
  std::vector<std::span<const Tuple>> cells;
  cells.reserve(by_reference.size() * parties);
  for (const auto& [ref, columns] : by_reference) cells.insert(cells.end(), columns.begin(), columns.end());
  std::vector<const Tuple*> single_cells;
  for (const auto& cell : cells) single_cells.push_back(cell.data());
  const std::size_t rows = by_reference.size();
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  for (auto _ : state) {
    auto plan = setup.sharer.blinding_factor_plan(party_ids);
    variables::detail::SecretVector<Factor> out;
    out.reserve(leaves * elements);
    if (elements == 1) {
      out.resize(rows);
      benchmark::DoNotOptimize(setup.sharer.recover_rows(
          *plan, single_cells, [&](std::size_t r, const Factor& factor) { out[r] = factor; }));
    } else {
      for (std::size_t r = 0; r < rows; ++r) {
        const std::span<const std::span<const Tuple>> columns(cells.data() + r * parties, parties);
        benchmark::DoNotOptimize(setup.sharer.recover_factors(*plan, columns, out));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * leaves * elements);
}

// The anchor of reconstruction: one `recover_many` of as many values from the same parties.
template <class M, Secret S>
void BM_RecoverMany(benchmark::State& state) {
  using Tuple = math::RingTuple<typename M::SophiePrime>;
  const UserValue& v = secret_of(S);
  std::size_t elements = 0;
  const std::size_t leaves = leaves_and_elements<M>(v, elements);
  Setup<M> setup(leaves, elements);
  std::vector<std::pair<basic_types::PartyId, std::vector<Tuple>>> columns(parties);
  for (std::size_t j = 0; j < parties; ++j) {
    columns[j].first = setup.model.parties()[j];
    for (const auto& entry : setup.maps[j]) {
      const auto shares = setup.maps[j].shares(entry);
      columns[j].second.insert(columns[j].second.end(), shares.begin(), shares.end());
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(setup.sharer.recover_many(columns));
  state.SetItemsProcessed(state.iterations() * leaves * elements);
}

template <class M, Secret S>
void BM_Mask(benchmark::State& state) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  const UserValue& v = secret_of(S);
  const auto encoded = *variables::encoders::encode_secret<M>(v);
  std::size_t elements = 0;
  const std::size_t leaves = leaves_and_elements<M>(v, elements);
  std::vector<std::vector<Factor>> masks(leaves, std::vector<Factor>(elements, Factor::from_u64(123456789)));
  for (auto _ : state) {
    variables::MaskSequence<M> sequence(masks);
    benchmark::DoNotOptimize(variables::secret::encoded::mask_into_particles<M>(encoded, sequence));
  }
  state.SetItemsProcessed(state.iterations() * leaves * elements);
}

// The parties' shares are the step's to release: every answer's map and its wiped share vectors.
// The anchor of that part of the step, which the other anchors do not pay.
template <class M, Secret S>
void BM_ReleaseShares(benchmark::State& state) {
  const UserValue& v = secret_of(S);
  std::size_t elements = 0;
  const std::size_t leaves = leaves_and_elements<M>(v, elements);
  Setup<M> setup(leaves, elements);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = setup.list();
    state.ResumeTiming();
    list = {};
    benchmark::DoNotOptimize(list);
    // Freeing leaves the small chunks in the allocator's fast bins, merged at its next large
    // allocation: in the step, building the particles right after; here, this one. Without it the
    // next iteration's copy would take the chunks back unmerged, outside the timing.
    void* large = std::malloc(64 << 10);
    benchmark::DoNotOptimize(large);
    std::free(large);
  }
  state.SetItemsProcessed(state.iterations() * leaves * elements);
}

// The whole dealer step: encode, then create the particles from the parties' shares (which the
// step releases).
template <class M, Secret S>
void BM_Particles(benchmark::State& state) {
  const UserValue& v = secret_of(S);
  std::size_t elements = 0;
  const std::size_t leaves = leaves_and_elements<M>(v, elements);
  Setup<M> setup(leaves, elements);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = setup.list();
    state.ResumeTiming();
    variables::particle::Secrets secrets;
    secrets.emplace(variables::SecretReferenceIdentifier{"s", 1, 0}, *variables::encoders::encode_secret<M>(v));
    auto particles = variables::particle::create_party_particles<M>(std::move(list), std::move(secrets), setup.sharer);
    if (!particles) state.SkipWithError(particles.error().display().c_str());
    benchmark::DoNotOptimize(particles);
  }
  state.SetItemsProcessed(state.iterations() * leaves * elements);
}

// The factors of a 1 MiB blob, all different, and its particle masked with them.
template <class M>
struct MaskedBlob {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  std::vector<std::vector<Factor>> masks;
  variables::ParticleTree<M> particle;

  MaskedBlob() {
    std::size_t elements = 0;
    leaves_and_elements<M>(secret_of(Secret::Blob), elements);
    masks.assign(1, std::vector<Factor>(elements));
    for (std::size_t i = 0; i < elements; ++i) masks[0][i] = Factor::from_u64(i * 7919 + 13);
    variables::MaskSequence<M> sequence(masks);
    particle = *variables::secret::encoded::mask_into_particles<M>(
        *variables::encoders::encode_secret<M>(secret_of(Secret::Blob)), sequence);
  }
  const basic_types::BlobPrimitiveType<variables::UnitParticle<M>>& blob() const {
    return *particle.template get_if<basic_types::QuonValueKind::SecretBlob>();
  }
  std::size_t elements() const { return masks[0].size(); }
};

// A retrieved blob's particle unmasked straight into the user's bytes.
template <class M>
void BM_UnmaskBlob(benchmark::State& state) {
  using Factor = typename MaskedBlob<M>::Factor;
  const MaskedBlob<M> masked;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        variables::secret::encoded::unmask_blob<M>(masked.blob(), std::span<const Factor>(masked.masks[0])));
  state.SetItemsProcessed(state.iterations() * masked.elements());
}

// Its anchor: the same bytes by the general path, the particle unmasked into encoded elements and
// those decoded.
template <class M>
void BM_UnmaskBlobTwoSteps(benchmark::State& state) {
  const MaskedBlob<M> masked;
  for (auto _ : state) {
    variables::MaskSequence<M> sequence(masked.masks);
    auto unmasked = variables::secret::encoded::unmask_particles<M>(masked.particle, sequence);
    benchmark::DoNotOptimize(variables::encoders::decode_secret<M>(*unmasked));
  }
  state.SetItemsProcessed(state.iterations() * masked.elements());
}

// Outputs recovered per second: 100 outputs of one share each, from every party.
template <class M>
void BM_RecoverOutputs(benchmark::State& state) {
  dealer_model::Model model(8 * M::limbs, parties, degree, 9);
  auto sharer = *shamir::ShamirSecretSharer<M>::make(model.parties()[0], degree, model.parties());
  variables::party_output::GroupedShares<M> grouped;
  for (int o = 0; o < 100; ++o) {
    auto shares = model.share_value(model.uniform(model.width_params().q));
    for (std::size_t j = 0; j < parties; ++j)
      grouped[std::string("o").append(std::to_string(o))].emplace(
          model.parties()[j],
          variables::party_output::OutputShareValue<M>::new_shamir_share_integer(*shares[j].template decode<M>()));
  }
  for (auto _ : state) {
    auto recovered = variables::party_output::recover_outputs<M>(sharer, grouped);
    auto out = variables::recovered_output::decode_recovered_outputs<M>(std::move(*recovered));
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

#define CORVANE_VARIABLES_BENCH(M)                                                   \
  BENCHMARK(BM_Particles<M, Secret::Array>)->Unit(benchmark::kMillisecond);          \
  BENCHMARK(BM_Encode<M, Secret::Array>)->Unit(benchmark::kMillisecond);             \
  BENCHMARK(BM_ReconstructFactors<M, Secret::Array>)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_RecoverMany<M, Secret::Array>)->Unit(benchmark::kMillisecond);        \
  BENCHMARK(BM_Mask<M, Secret::Array>)->Unit(benchmark::kMillisecond);               \
  BENCHMARK(BM_ReleaseShares<M, Secret::Array>)->Unit(benchmark::kMillisecond);      \
  BENCHMARK(BM_Particles<M, Secret::Blob>)->Unit(benchmark::kMillisecond);           \
  BENCHMARK(BM_Encode<M, Secret::Blob>)->Unit(benchmark::kMillisecond);              \
  BENCHMARK(BM_ReconstructFactors<M, Secret::Blob>)->Unit(benchmark::kMillisecond);  \
  BENCHMARK(BM_Mask<M, Secret::Blob>)->Unit(benchmark::kMillisecond);                \
  BENCHMARK(BM_UnmaskBlob<M>)->Unit(benchmark::kMillisecond);                        \
  BENCHMARK(BM_UnmaskBlobTwoSteps<M>)->Unit(benchmark::kMillisecond);                \
  BENCHMARK(BM_RecoverOutputs<M>)->Unit(benchmark::kMicrosecond);

CORVANE_VARIABLES_BENCH(math::U64SafePrime)
CORVANE_VARIABLES_BENCH(math::U128SafePrime)
CORVANE_VARIABLES_BENCH(math::U256SafePrime)

// Keeps the CPU time per iteration, in milliseconds, by benchmark name: the median of its
// repetitions when it was repeated, else its one run. CPU time, so that a thread preempted by
// other work on the machine is not charged for the wait.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double value = run.GetAdjustedCPUTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-3);
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        ms[name] = value;
        medians.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians.contains(name)) {
        ms[name] = value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::set<std::string> medians;
};

void print_table(const std::map<std::string, double>& ms) {
  auto at = [&](const std::string& name) {
    const auto it = ms.find(name);
    return it == ms.end() ? 0.0 : it->second;
  };
  std::printf("\n| path | ours | anchor | ratio | target |\n|---|---|---|---|---|\n");
  for (const char* width : {"U64", "U128", "U256"}) {
    const std::string m = std::string("math::") + width + "SafePrime";
    const double reconstruct = at("BM_ReconstructFactors<" + m + ", Secret::Array>");
    const double recover_many = at("BM_RecoverMany<" + m + ", Secret::Array>");
    const double encode = at("BM_Encode<" + m + ", Secret::Array>");
    const double mask = at("BM_Mask<" + m + ", Secret::Array>");
    const double release = at("BM_ReleaseShares<" + m + ", Secret::Array>");
    const double whole = at("BM_Particles<" + m + ", Secret::Array>");
    if (reconstruct > 0 && recover_many > 0)
      std::printf(
          "| reconstruct blinding factors, 10,000-element array, 5 parties, %s | %.2f ms | `recover_many` of "
          "10,000 values, same parties: %.2f ms | %.2f | <= 1.5 |\n",
          width, reconstruct, recover_many, reconstruct / recover_many);
    if (whole > 0 && encode + reconstruct + mask + release > 0)
      std::printf(
          "| particles of a 10,000-element array, whole step, %s | %.2f ms | sum of its measured steps (encode "
          "%.2f + reconstruct %.2f + mask %.2f + release the parties' shares %.2f ms) | %.2f | <= 1.2%s |\n",
          width, whole, encode, reconstruct, mask, release, whole / (encode + reconstruct + mask + release),
          std::string_view(width) == "U64" ? "; ours <= 3 ms" : "");
    const double unmask = at("BM_UnmaskBlob<" + m + ">");
    const double two_steps = at("BM_UnmaskBlobTwoSteps<" + m + ">");
    if (unmask > 0 && two_steps > 0)
      std::printf(
          "| unmask a 1 MiB blob straight into its bytes, %s | %.2f ms | unmask into encoded elements, then "
          "decode: %.2f ms | %.2f | < 1 |\n",
          width, unmask, two_steps, unmask / two_steps);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The allocator keeps what is freed. With glibc's default, moving thresholds, whether the heap's
  // top is handed back to the kernel between two iterations depends on the sizes and order of the
  // frees; on a virtual machine, where a page fault can cost ~15 us, the pages faulted in again
  // then outweigh the code being measured, and a whole step can differ from the sum of its parts
  // by luck. Fixed thresholds give every benchmark the same allocator; CORVANE_BENCH_DEFAULT_MALLOC=1
  // keeps the default to compare.
  if (std::getenv("CORVANE_BENCH_DEFAULT_MALLOC") == nullptr) {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  // Each ratio compares benchmarks run one after the other, so by default every benchmark runs
  // five times, the runs of all of them shuffled together, and the table takes the medians: a
  // moment of load on the machine then moves one run of each, not a whole benchmark.
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter.ms);
  benchmark::Shutdown();
  return 0;
}
