// Recovery of 10,000 values from 3, 5, 10 and 30 parties, per width: output values one by one
// (recover_value, shares from every party) and blinding factors all at once (recover_many).
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "shamir/secret_sharer.hpp"

namespace {

using basic_types::PartyId;
using namespace math;
using namespace shamir;

constexpr std::size_t values = 10000;

std::vector<PartyId> parties(std::size_t n) {
  std::vector<PartyId> out;
  std::mt19937_64 rng(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint8_t> id(38);  // the length of a peer identifier
    for (auto& b : id) b = static_cast<std::uint8_t>(rng());
    out.emplace_back(std::move(id));
  }
  return out;
}

template <class N>
N random_number(std::mt19937_64& rng) {
  typename N::Integer v;
  for (auto& l : v.limbs) l = rng();
  return N(v);
}

template <class M>
void recover_values(benchmark::State& state) {
  using N = ModularNumber<M>;
  const std::size_t n = state.range(0);
  const auto ps = parties(n);
  auto sharer = ShamirSecretSharer<M>::make(ps[0], n / 2, ps);
  std::mt19937_64 rng(1);
  std::vector<std::unordered_map<PartyId, N>> shares(values);
  for (auto& m : shares)
    for (const auto& p : ps) m.emplace(p, random_number<N>(rng));
  for (auto _ : state) {
    for (const auto& m : shares) benchmark::DoNotOptimize(sharer->recover_value(m));
  }
  state.SetItemsProcessed(state.iterations() * values);
}

template <class M>
void recover_factors(benchmark::State& state) {
  using S = ModularNumber<typename M::SophiePrime>;
  const std::size_t n = state.range(0);
  const auto ps = parties(n);
  auto sharer = ShamirSecretSharer<M>::make(ps[0], n / 2, ps);
  std::mt19937_64 rng(2);
  std::vector<std::pair<PartyId, std::vector<RingTuple<typename M::SophiePrime>>>> shares;
  for (const auto& p : ps) {
    std::vector<RingTuple<typename M::SophiePrime>> tuples(values);
    for (auto& t : tuples) t = {random_number<S>(rng), GF256(static_cast<std::uint8_t>(rng()))};
    shares.emplace_back(p, std::move(tuples));
  }
  for (auto _ : state) benchmark::DoNotOptimize(sharer->recover_many(shares));
  state.SetItemsProcessed(state.iterations() * values);
}

}  // namespace

BENCHMARK(recover_values<U64SafePrime>)
    ->Name("recover_value x10000/u64")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_values<U128SafePrime>)
    ->Name("recover_value x10000/u128")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_values<U256SafePrime>)
    ->Name("recover_value x10000/u256")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_factors<U64SafePrime>)
    ->Name("recover_many 10000/u64")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_factors<U128SafePrime>)
    ->Name("recover_many 10000/u128")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_factors<U256SafePrime>)
    ->Name("recover_many 10000/u256")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
