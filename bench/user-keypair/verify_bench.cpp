// Verifications per second of one user's signatures over 200-byte messages (the size of a signed
// compute announcement), as the result manager checks them: one key, many messages.
//
// Anchor, measured in the same run: libsodium's Ed25519 verification (crypto_sign_verify_detached)
// of as many signatures of the same messages under the same key. Counters: verify_per_s,
// anchor_per_s, ratio. BM_CheckAllOneUser: the same signatures checked in batches of 32
// (`check_all`, as the result manager checks announcements that come together), against the same
// anchor.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "user_keypair/ed25519ph.hpp"
#include "user_keypair/user_keypair.hpp"

namespace {

namespace ph = user_keypair::ed25519ph;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessages = 256;
constexpr std::size_t kMessageSize = 200;

void BM_VerifyOneUser(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("no crypto library");
    return;
  }
  auto user = user_keypair::UserKeypair::from_seed("verify bench");
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  if (!user) {
    state.SkipWithError("no user key");
    return;
  }
  const std::vector<std::uint8_t> context(64, 'c');
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<ph::Signature> ours;
  std::vector<std::array<std::uint8_t, crypto_sign_BYTES>> plain;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::vector<std::uint8_t> m(kMessageSize);
    randombytes_buf(m.data(), m.size());
    auto signed_ = user->sign(m, context);
    if (!signed_) {
      state.SkipWithError("signing failed");
      return;
    }
    ours.push_back(*signed_);
    plain.emplace_back();
    crypto_sign_detached(plain.back().data(), nullptr, m.data(), m.size(), sk.data());
    messages.push_back(std::move(m));
  }
  const auto& key = user->public_key();
  double ours_s = 0, anchor_s = 0;
  std::int64_t checks = 0;
  for (auto _ : state) {
    std::size_t valid = 0;
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i) valid += ph::verify(key, messages[i], context, ours[i]);
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i)
      valid += crypto_sign_verify_detached(plain[i].data(), messages[i].data(), messages[i].size(), pk.data()) == 0;
    const auto t2 = Clock::now();
    if (valid != 2 * kMessages) {
      state.SkipWithError("a signature did not verify");
      return;
    }
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    anchor_s += std::chrono::duration<double>(t2 - t1).count();
    checks += kMessages;
  }
  if (ours_s > 0 && anchor_s > 0) {
    state.counters["verify_per_s"] = static_cast<double>(checks) / ours_s;
    state.counters["anchor_per_s"] = static_cast<double>(checks) / anchor_s;
    state.counters["ratio"] = anchor_s / ours_s;
  }
}
BENCHMARK(BM_VerifyOneUser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckAllOneUser(benchmark::State& state) {
  constexpr std::size_t kBatch = 32;
  if (sodium_init() < 0) {
    state.SkipWithError("no crypto library");
    return;
  }
  auto user = user_keypair::UserKeypair::from_seed("verify bench");
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  if (!user) {
    state.SkipWithError("no user key");
    return;
  }
  const std::vector<std::uint8_t> context(64, 'c');
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<ph::Signature> ours;
  std::vector<std::array<std::uint8_t, crypto_sign_BYTES>> plain;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::vector<std::uint8_t> m(kMessageSize);
    randombytes_buf(m.data(), m.size());
    auto signed_ = user->sign(m, context);
    if (!signed_) {
      state.SkipWithError("signing failed");
      return;
    }
    ours.push_back(*signed_);
    plain.emplace_back();
    crypto_sign_detached(plain.back().data(), nullptr, m.data(), m.size(), sk.data());
    messages.push_back(std::move(m));
  }
  const auto& key = user->public_key();
  std::vector<ph::Signed> batch;
  for (std::size_t i = 0; i < kMessages; ++i) batch.push_back({key, messages[i], context, ours[i]});
  std::vector<ph::Verdict> verdicts(kBatch);
  double ours_s = 0, anchor_s = 0;
  std::int64_t checks = 0;
  for (auto _ : state) {
    std::size_t valid = 0;
    const auto t0 = Clock::now();
    for (std::size_t at = 0; at < kMessages; at += kBatch) {
      ph::check_all(std::span(batch).subspan(at, kBatch), verdicts);
      for (auto v : verdicts) valid += v == ph::Verdict::Valid;
    }
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i)
      valid += crypto_sign_verify_detached(plain[i].data(), messages[i].data(), messages[i].size(), pk.data()) == 0;
    const auto t2 = Clock::now();
    if (valid != 2 * kMessages) {
      state.SkipWithError("a signature did not verify");
      return;
    }
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    anchor_s += std::chrono::duration<double>(t2 - t1).count();
    checks += kMessages;
  }
  if (ours_s > 0 && anchor_s > 0) {
    state.counters["verify_per_s"] = static_cast<double>(checks) / ours_s;
    state.counters["anchor_per_s"] = static_cast<double>(checks) / anchor_s;
    state.counters["ratio"] = anchor_s / ours_s;
  }
}
BENCHMARK(BM_CheckAllOneUser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
