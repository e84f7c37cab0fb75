// Modular multiplication, exponentiation and inversion per width, ours against GMP in one run.
// After the runs a table gives, per operation and modulus, our time over GMP's (below 1: faster),
// and the product kernel each modulus ran with.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench_common/recording_reporter.hpp"
#include "math/modular/modular.hpp"

namespace {

using namespace math;

// Fills every limb with random bits, then reduces, so the result is below `m`. It is not exactly
// uniform, which does not matter for timing.
template <std::size_t L>
Uint<L> random_below(const Uint<L>& m, std::mt19937_64& rng) {
  Uint<L> v;
  for (auto& l : v.limbs) l = rng();
  return detail::reduce_full(v, m);
}

// The -1 means least significant limb first, and the zeros mean native byte order and no unused
// bits. `out` must already be initialised.
template <std::size_t L>
void to_mpz(mpz_t out, const Uint<L>& v) {
  mpz_import(out, L, -1, sizeof(std::uint64_t), 0, 0, v.limbs.data());
}

// The seed depends only on the modulus, so our side and GMP's get the same operands; four limbs
// and tag t give 4000 + t. The order of the draws is part of that: moving one changes the values.
template <class M>
struct Inputs {
  Uint<M::limbs> a, b, e;
  Inputs() {
    std::mt19937_64 rng(M::limbs * 1000 + static_cast<int>(M::tag));
    a = random_below(M::modulus, rng);
    b = random_below(M::modulus, rng);
    for (auto& l : e.limbs) l = rng();  // a full-width exponent
  }
};

// Owns the GMP integers: the constructor initialises them and the destructor frees them. Keep it
// as a local and do not copy it, since a copy would share the same limbs and free them twice.
template <class M>
struct Gmp {
  mpz_t a, b, e, m, r;
  Gmp() {
    Inputs<M> in;
    mpz_inits(a, b, e, m, r, nullptr);
    to_mpz(a, in.a);
    to_mpz(b, in.b);
    to_mpz(e, in.e);
    to_mpz(m, M::modulus);
  }
  ~Gmp() { mpz_clears(a, b, e, m, r, nullptr); }
};

template <class M>
void ours_mul(benchmark::State& state) {
  Inputs<M> in;
  ModularNumber<M> x(in.a);
  const ModularNumber<M> y(in.b);
  for (auto _ : state) {
    // Each product is the next one's input, so the rounds form a chain that can be neither
    // overlapped nor hoisted out of the loop.
    x = x * y;
    benchmark::DoNotOptimize(x);
  }
}
template <class M>
void gmp_mul(benchmark::State& state) {
  Gmp<M> g;
  for (auto _ : state) {
    mpz_mul(g.r, g.a, g.b);
    // The remainder goes back into `a`, which gives the same chain as in ours_mul; a round is one
    // product plus one division.
    mpz_mod(g.a, g.r, g.m);
    benchmark::DoNotOptimize(g.a);
  }
}
template <class M>
void ours_pow(benchmark::State& state) {
  Inputs<M> in;
  ModularNumber<M> x(in.a);
  for (auto _ : state) {
    x = x.pow(in.e);
    benchmark::DoNotOptimize(x);
  }
}
template <class M>
void gmp_pow(benchmark::State& state) {
  Gmp<M> g;
  for (auto _ : state) {
    // The variant meant for secret exponents; it requires an odd modulus and an exponent above
    // zero. The result goes to `r`, so the base stays the same in every round.
    mpz_powm_sec(g.r, g.a, g.e, g.m);
    benchmark::DoNotOptimize(g.r);
  }
}
template <class M>
void ours_inverse(benchmark::State& state) {
  Inputs<M> in;
  ModularNumber<M> x(in.a);
  for (auto _ : state) {
    // The value alternates between a number and its inverse, returning to the start every second
    // round. Zero has no inverse, so the start must be non-zero.
    x = *x.inverse();
    benchmark::DoNotOptimize(x);
  }
}
template <class M>
void gmp_inverse(benchmark::State& state) {
  Gmp<M> g;
  for (auto _ : state) {
    mpz_invert(g.a, g.a, g.m);
    benchmark::DoNotOptimize(g.a);
  }
}

// print_ratios pairs the two runs by these names, for example ours/mul/U64SafePrime with
// gmp/mul/U64SafePrime, so both prefixes must stay in step with it.
#define PAIR(op, M)                                  \
  BENCHMARK(ours_##op<M>)->Name("ours/" #op "/" #M); \
  BENCHMARK(gmp_##op<M>)->Name("gmp/" #op "/" #M);

PAIR(mul, U64SafePrime)
PAIR(mul, U128SafePrime)
PAIR(mul, U256SafePrime)
PAIR(mul, U256SophiePrime)
PAIR(pow, U64SafePrime)
PAIR(pow, U128SafePrime)
PAIR(pow, U256SafePrime)
PAIR(inverse, U64SafePrime)
PAIR(inverse, U128SafePrime)
PAIR(inverse, U256SafePrime)

// Console output as usual, plus the time per iteration of every run, for the ratio table.
void print_ratios(const bench_common::RecordingReporter& runs) {
  std::printf("\nproduct kernels: U64SafePrime %s, U128SafePrime %s, U256SafePrime %s, U256SophiePrime %s\n",
              detail::Montgomery<U64SafePrime>::kernel_name(), detail::Montgomery<U128SafePrime>::kernel_name(),
              detail::Montgomery<U256SafePrime>::kernel_name(), detail::Montgomery<U256SophiePrime>::kernel_name());
  std::printf("%-28s %12s %12s %8s\n", "operation/modulus", "ours (ns)", "gmp (ns)", "ratio");
  const auto times = runs.times();
  for (const auto& [name, ours] : times) {
    // rfind at position 0 is a prefix test. The five characters of "ours/" are then cut off to
    // build the GMP name.
    if (name.rfind("ours/", 0) != 0) continue;
    const auto gmp = times.find("gmp/" + name.substr(5));
    // A filter may have left out the GMP half, and then there is nothing to compare with.
    if (gmp == times.end()) continue;
    // For example, 30 ns against 40 ns prints 0.75.
    std::printf("%-28s %12.1f %12.1f %8.2f\n", name.substr(5).c_str(), ours, gmp->second, ours / gmp->second);
  }
}

}  // namespace

int main(int argc, char** argv) { return bench_common::run_benchmarks(argc, argv, print_ratios); }
