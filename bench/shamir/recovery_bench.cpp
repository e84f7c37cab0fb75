// Recovery of 10,000 values from 3, 5, 10 and 30 parties, per width: output values one by one
// (recover_value, shares from every party) and blinding factors all at once (recover_many; the
// first over shares that lie on one polynomial, the others over random shares, which the check
// refuses).
#include <benchmark/benchmark.h>

#include <chrono>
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

// Every party's shares of `values` elements, each on one random polynomial of `degree` in both
// fields, in the order of `ps`.
template <class M>
std::vector<std::pair<PartyId, std::vector<RingTuple<typename M::SophiePrime>>>> consistent_shares(
    const ShamirSecretSharer<M>& sharer, const std::vector<PartyId>& ps, std::size_t degree) {
  using S = ModularNumber<typename M::SophiePrime>;
  using Tuple = RingTuple<typename M::SophiePrime>;
  const auto& map = sharer.sophie_prime_engine()->party_map();
  std::mt19937_64 rng(3);
  std::vector<std::pair<PartyId, std::vector<Tuple>>> shares;
  for (const auto& p : ps) shares.emplace_back(p, std::vector<Tuple>(values));
  for (std::size_t i = 0; i < values; ++i) {
    std::vector<S> prime(degree + 1);
    std::vector<GF256> binary(degree + 1);
    for (auto& c : prime) c = random_number<S>(rng);
    for (auto& c : binary) c = GF256(static_cast<std::uint8_t>(rng()));
    for (auto& [party, tuples] : shares) {
      const auto x = *map.abscissa(party);
      const S sx(x);
      const GF256 gx(static_cast<std::uint8_t>(x.limbs[0]));
      S value = S::zero();
      GF256 gs = GF256(0);
      for (std::size_t k = degree + 1; k-- > 0;) {
        value = value * sx + prime[k];
        gs = gs * gx + binary[k];
      }
      tuples[i] = {value, gs};
    }
  }
  return shares;
}

// Blinding factors from shares that lie on one polynomial of degree n / 2 in both fields (what a
// retrieve receives), all at once: checked and combined. Anchor, in the same run: one pass that
// reads every share and adds them up. Shares off the polynomial are refused (checked once here).
template <class M>
void recover_consistent_factors(benchmark::State& state) {
  using S = ModularNumber<typename M::SophiePrime>;
  using Tuple = RingTuple<typename M::SophiePrime>;
  const std::size_t n = state.range(0);
  const std::size_t degree = n / 2;
  const auto ps = parties(n);
  auto sharer = ShamirSecretSharer<M>::make(ps[0], degree, ps);
  auto shares = consistent_shares(*sharer, ps, degree);
  auto refused = shares;
  refused.back().second.front().prime_element = refused.back().second.front().prime_element + S::one();
  if (!sharer->recover_many(shares) || sharer->recover_many(refused)) state.SkipWithError("shares not as meant");
  const auto time = [&](const auto& run, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
  };
  // Every share read once and added up: the floor of any pass over them.
  const auto read_all = [&] {
    std::uint64_t sum = 0;
    for (const auto& [party, tuples] : shares)
      for (const Tuple& t : tuples) sum += t.prime_element.representation().limbs[0] + t.binary_ext_element.value();
    benchmark::DoNotOptimize(sum);
  };
  for (auto _ : state) benchmark::DoNotOptimize(sharer->recover_many(shares));
  const double anchor = time(read_all, 20),
               ours = time([&] { benchmark::DoNotOptimize(sharer->recover_many(shares)); }, 20);
  state.counters["anchor_ms"] = anchor;
  state.counters["ratio"] = ours / anchor;
  state.SetItemsProcessed(state.iterations() * values);
}

// The same factors recovered from the shares' wire bytes (flat values below p and one byte each),
// with a plan made once, as a retrieve does. Anchor, in the same run: the same bytes decoded into
// tuples (each value into Montgomery form) and recovered from those.
template <class M>
void recover_factors_from_bytes(benchmark::State& state) {
  using Sharer = ShamirSecretSharer<M>;
  using S = ModularNumber<typename M::SophiePrime>;
  using Tuple = RingTuple<typename M::SophiePrime>;
  constexpr std::size_t width = 8 * M::SophiePrime::limbs;
  const std::size_t n = state.range(0);
  const auto ps = parties(n);
  auto sharer = Sharer::make(ps[0], n / 2, ps);
  const auto shares = consistent_shares(*sharer, ps, n / 2);
  std::vector<std::vector<std::uint8_t>> prime(n), binary(n);
  std::vector<typename Sharer::ShareBytes> columns;
  for (std::size_t j = 0; j < n; ++j) {
    for (const Tuple& t : shares[j].second) {
      const auto b = t.prime_element.into_value().to_le_bytes();
      prime[j].insert(prime[j].end(), b.begin(), b.end());
      binary[j].push_back(t.binary_ext_element.value());
    }
    columns.push_back({prime[j].data(), binary[j].data(), values});
  }
  std::vector<PartyId> who;
  for (const auto& [party, tuples] : shares) who.push_back(party);
  const auto plan = sharer->blinding_factor_plan(who);
  std::vector<ModularNumber<typename M::SemiPrime>> out;
  out.reserve(values);
  const auto from_bytes = [&] {
    out.clear();
    if (!sharer->recover_factors(*plan, std::span<const typename Sharer::ShareBytes>(columns), out))
      state.SkipWithError("refused");
  };
  std::vector<std::vector<Tuple>> decoded(n, std::vector<Tuple>(values));
  const auto decode_then_recover = [&] {
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < values; ++i)
        decoded[j][i] = {S(Uint<M::SophiePrime::limbs>::from_le_bytes(
                             std::span<const std::uint8_t, width>(prime[j].data() + width * i, width))),
                         GF256(binary[j][i])};
    const std::vector<std::span<const Tuple>> spans(decoded.begin(), decoded.end());
    out.clear();
    if (!sharer->recover_factors(*plan, spans, out)) state.SkipWithError("refused");
  };
  const auto time = [&](const auto& run, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
  };
  for (auto _ : state) from_bytes();
  const double anchor = time(decode_then_recover, 20), ours = time(from_bytes, 20);
  state.counters["anchor_ms"] = anchor;
  state.counters["ratio"] = ours / anchor;
  state.SetItemsProcessed(state.iterations() * values);
}

}  // namespace

BENCHMARK(recover_consistent_factors<U64SafePrime>)
    ->Name("recover_many 10000 on one polynomial/u64")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(recover_factors_from_bytes<U64SafePrime>)
    ->Name("recover_factors 10000 from bytes on one polynomial/u64")
    ->Arg(3)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond);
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
