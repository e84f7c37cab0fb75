// A store of a 10,000-element secret array and of a 1 MiB secret blob through the store-secret
// dealer machine (5 parties, degree 2, answers through the wrapper and the boxed form), next to
// the same work done with the bare libs/variables steps (decode each party's shares, create the
// particles, put them into wire form), at each width. The shares come from the test node model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cvm_sm/factory/factory.hpp"
#include "dealer_model.hpp"
#include "variables/secrets/encoders.hpp"

namespace {

using basic_types::QuonType;
using basic_types::UserValue;
using variables::SecretReferenceIdentifier;
namespace msg = cvm_runtime::messages;
constexpr std::size_t parties = 5;
constexpr std::size_t degree = 2;

enum class Secret { Array, Blob };

UserValue secret_of(Secret s) {
  if (s == Secret::Array) {
    std::vector<UserValue> values;
    values.reserve(10000);
    for (std::uint64_t i = 0; i < 10000; ++i)
      values.push_back(UserValue::new_secret_unsigned_integer(basic_types::SecretUint(i * 7919)));
    return *UserValue::new_array(QuonType::secret_unsigned_integer(), std::move(values));
  }
  core::WipedBytes bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  return UserValue::new_secret_blob(std::move(bytes));
}

// The operation's input and every party's answer in wire form.
template <class M, Secret S>
struct Setup {
  dealer_model::Model model{8 * M::limbs, parties, degree, 5};
  std::unique_ptr<cvm_sm::factory::StateMachineFactory> factory = cvm_sm::factory::factory_for(M::tag);
  shamir::ShamirSecretSharer<M> sharer =
      *shamir::ShamirSecretSharer<M>::make(model.parties()[0], degree, model.parties());
  variables::particle::Secrets secrets;
  std::vector<msg::SharesBySecret> shares = std::vector<msg::SharesBySecret>(parties);
  std::size_t elements = 0;

  static const Setup& instance() {
    static const Setup setup;
    return setup;
  }

 private:
  Setup() {
    (void)factory->initialize(model.parties()[0], degree, model.parties());
    const UserValue value = secret_of(S);
    secrets.emplace(SecretReferenceIdentifier{"s", 1, 0}, *variables::encoders::encode_secret<M>(value));
    const std::size_t leaves = value.leaf_count().value_or(1);
    const std::size_t per_leaf = S == Secret::Array ? 1
                                                    : ((1u << 20) + variables::encoders::blob_chunk_size<M>() - 1) /
                                                          variables::encoders::blob_chunk_size<M>();
    for (std::uint64_t offset = 0; offset < leaves; ++offset) {
      std::vector<variables::EncodedBlindingFactorShares> encoded(parties);
      for (std::size_t e = 0; e < per_leaf; ++e) {
        auto s = model.share_factor(model.factor());
        for (std::size_t j = 0; j < parties; ++j) encoded[j].shares.push_back(s[j]);
      }
      for (std::size_t j = 0; j < parties; ++j)
        shares[j].emplace(SecretReferenceIdentifier{"s", 1, offset}, std::move(encoded[j]));
    }
    elements = leaves * per_leaf;
  }
};

// One store through the machine; the inputs are copied before the clock starts.
template <class M, Secret S>
double store_through_machine(const Setup<M, S>& setup, benchmark::State& state) {
  std::vector<basic_types::PartyId> sorted = setup.model.parties();
  std::sort(sorted.begin(), sorted.end());
  auto secrets = setup.secrets;
  std::vector<msg::StoreDealerStateMachineMessage> messages;
  for (std::size_t j = 0; j < parties; ++j)
    messages.emplace_back(msg::SetPartySharesRecord{setup.model.parties()[j], setup.shares[j]});
  // The output outlives the clock in both paths; everything else is released inside it.
  std::optional<cvm_sm::ParticlesOutput> kept;
  const auto start = std::chrono::steady_clock::now();
  {
    auto machine = setup.factory->build_store_secret_dealer(std::move(secrets), sorted);
    for (auto& m : messages) {
      auto r = machine->handle_message(std::move(m));
      if (!r) {
        state.SkipWithError(r.error().display().c_str());
      } else if (auto* out = r->final_output()) {
        kept = std::move(*out);
      }
    }
  }
  const auto stop = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(kept);
  return std::chrono::duration<double>(stop - start).count();
}

// The anchor: the library's steps that the machine runs, called directly on the same input.
template <class M, Secret S>
double store_with_bare_steps(const Setup<M, S>& setup, benchmark::State& state) {
  auto secrets = setup.secrets;
  auto shares = setup.shares;
  std::optional<variables::EncodedParticles> kept;
  const auto start = std::chrono::steady_clock::now();
  {
    variables::particle::PartyShareList<M> list;
    for (std::size_t j = 0; j < parties; ++j) {
      variables::particle::PartySharesByReference<M> decoded;
      decoded.reserve(shares[j].size());
      for (auto& [reference, encoded] : shares[j])
        decoded.emplace(reference,
                        *variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(encoded));
      list.emplace_back(setup.model.parties()[j], std::move(decoded));
    }
    shares.clear();
    auto particles = variables::particle::create_party_particles<M>(std::move(list), std::move(secrets), setup.sharer);
    if (!particles) state.SkipWithError(particles.error().display().c_str());
    auto encoded = variables::EncodedParticles::try_from_particles<M>(*particles);
    if (encoded) kept = std::move(*encoded);
  }
  const auto stop = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(kept);
  return std::chrono::duration<double>(stop - start).count();
}

// Both paths, alternating within every iteration so that the load of the machine falls on both
// alike; the reported time is the machine's, the counters give both and their ratio.
template <class M, Secret S>
void BM_Store(benchmark::State& state) {
  const auto& setup = Setup<M, S>::instance();
  double machine = 0, bare = 0;
  bool machine_first = false;
  for (auto _ : state) {
    machine_first = !machine_first;
    double m = 0, b = 0;
    if (machine_first) {
      m = store_through_machine(setup, state);
      b = store_with_bare_steps(setup, state);
    } else {
      b = store_with_bare_steps(setup, state);
      m = store_through_machine(setup, state);
    }
    machine += m;
    bare += b;
    state.SetIterationTime(m);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["machine_ms"] = 1e3 * machine / n;
  state.counters["bare_ms"] = 1e3 * bare / n;
  state.counters["ratio"] = bare > 0 ? machine / bare : 0;
  state.SetItemsProcessed(state.iterations() * setup.elements);
}

#define CORVANE_CVM_SM_BENCH(M)                                                          \
  BENCHMARK(BM_Store<M, Secret::Array>)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_Store<M, Secret::Blob>)->UseManualTime()->Unit(benchmark::kMillisecond);

CORVANE_CVM_SM_BENCH(math::U64SafePrime)
CORVANE_CVM_SM_BENCH(math::U128SafePrime)
CORVANE_CVM_SM_BENCH(math::U256SafePrime)

// Keeps the counters of every run (the median of repetitions when there are several) by name.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double machine = 0, bare = 0, ratio = 0;
  };
  std::map<std::string, Figures> figures;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto get = [&](const char* k) {
        const auto it = run.counters.find(k);
        return it == run.counters.end() ? 0.0 : static_cast<double>(it->second);
      };
      figures[run.run_name.function_name] = {get("machine_ms"), get("bare_ms"), get("ratio")};
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void print_table(const std::map<std::string, TableReporter::Figures>& figures) {
  std::printf(
      "\n| store, 5 parties | machine | bare libs/variables steps (anchor) | ratio | target |\n"
      "|---|---|---|---|---|\n");
  for (const char* width : {"U64", "U128", "U256"}) {
    for (const char* secret : {"Array", "Blob"}) {
      const auto it = figures.find(std::string("BM_Store<math::") + width + "SafePrime, Secret::" + secret + ">");
      if (it == figures.end()) continue;
      std::printf("| %s, %s | %.2f ms | %.2f ms | %.3f | <= 1.10 |\n",
                  std::string(secret) == "Array" ? "10,000-element array" : "1 MiB blob", width, it->second.machine,
                  it->second.bare, it->second.ratio);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter.figures);
  benchmark::Shutdown();
  return 0;
}
