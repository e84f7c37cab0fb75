// Particles made per second for a 10,000-element secret array and a 1 MiB blob at each width, with
// the steps apart (encode, reconstruct factors, mask), and outputs recovered per second. The
// blinding-factor shares come from the test node model (5 parties, degree 2).
#include <benchmark/benchmark.h>

#include <map>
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
  for (auto _ : state) {
    state.PauseTiming();
    auto list = setup.list();
    std::map<variables::SecretReferenceIdentifier, variables::mask::PartyShares<M>> by_reference;
    for (auto& [party, shares] : list)
      for (auto& [ref, s] : shares) by_reference[ref].emplace(party, std::move(s));
    state.ResumeTiming();
    for (auto& [ref, shares] : by_reference)
      benchmark::DoNotOptimize(variables::mask::reconstruct_blinding_factors<M>(std::move(shares), setup.sharer));
  }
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

// The whole dealer step: encode, then create the particles from the parties' shares.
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
  BENCHMARK(BM_Mask<M, Secret::Array>)->Unit(benchmark::kMillisecond);               \
  BENCHMARK(BM_Particles<M, Secret::Blob>)->Unit(benchmark::kMillisecond);           \
  BENCHMARK(BM_Encode<M, Secret::Blob>)->Unit(benchmark::kMillisecond);              \
  BENCHMARK(BM_ReconstructFactors<M, Secret::Blob>)->Unit(benchmark::kMillisecond);  \
  BENCHMARK(BM_Mask<M, Secret::Blob>)->Unit(benchmark::kMillisecond);                \
  BENCHMARK(BM_RecoverOutputs<M>)->Unit(benchmark::kMicrosecond);

CORVANE_VARIABLES_BENCH(math::U64SafePrime)
CORVANE_VARIABLES_BENCH(math::U128SafePrime)
CORVANE_VARIABLES_BENCH(math::U256SafePrime)

}  // namespace

BENCHMARK_MAIN();
