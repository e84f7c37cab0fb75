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
#include <optional>
#include <span>
#include <vector>

#include "user_keypair/ed25519ph.hpp"
#include "user_keypair/user_keypair.hpp"

namespace {

namespace ph = user_keypair::ed25519ph;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessages = 256;
constexpr std::size_t kMessageSize = 200;

// One user's key and kMessages messages, each signed by it and by libsodium's own key.
struct Signatures {
  std::optional<user_keypair::UserKeypair> user;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::vector<std::uint8_t> context = std::vector<std::uint8_t>(64, 'c');
  std::vector<std::vector<std::uint8_t>> messages;
  std::vector<ph::Signature> ours;
  std::vector<std::array<std::uint8_t, crypto_sign_BYTES>> plain;
};

std::optional<Signatures> make_signatures(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("no crypto library");
    return std::nullopt;
  }
  Signatures s;
  auto user = user_keypair::UserKeypair::from_seed("verify bench");
  if (!user) {
    state.SkipWithError("no user key");
    return std::nullopt;
  }
  s.user.emplace(std::move(*user));
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(s.pk.data(), sk.data());
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::vector<std::uint8_t> m(kMessageSize);
    randombytes_buf(m.data(), m.size());
    auto signed_ = s.user->sign(m, s.context);
    if (!signed_) {
      state.SkipWithError("signing failed");
      return std::nullopt;
    }
    s.ours.push_back(*signed_);
    s.plain.emplace_back();
    crypto_sign_detached(s.plain.back().data(), nullptr, m.data(), m.size(), sk.data());
    s.messages.push_back(std::move(m));
  }
  return s;
}

// Times `check_ours` (which returns how many of the kMessages signatures it found valid) against
// libsodium's verification of the same messages, and sets the counters.
template <typename CheckOurs>
void time_against_anchor(benchmark::State& state, const Signatures& s, CheckOurs check_ours) {
  double ours_s = 0, anchor_s = 0;
  std::int64_t checks = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::size_t valid = check_ours();
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < kMessages; ++i)
      valid +=
          crypto_sign_verify_detached(s.plain[i].data(), s.messages[i].data(), s.messages[i].size(), s.pk.data()) == 0;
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

void BM_VerifyOneUser(benchmark::State& state) {
  auto s = make_signatures(state);
  if (!s) return;
  const auto& key = s->user->public_key();
  time_against_anchor(state, *s, [&] {
    std::size_t valid = 0;
    for (std::size_t i = 0; i < kMessages; ++i) valid += ph::verify(key, s->messages[i], s->context, s->ours[i]);
    return valid;
  });
}
BENCHMARK(BM_VerifyOneUser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckAllOneUser(benchmark::State& state) {
  constexpr std::size_t kBatch = 32;
  auto s = make_signatures(state);
  if (!s) return;
  const auto& key = s->user->public_key();
  std::vector<ph::Signed> batch;
  for (std::size_t i = 0; i < kMessages; ++i) batch.push_back({key, s->messages[i], s->context, s->ours[i]});
  std::vector<ph::Verdict> verdicts(kBatch);
  time_against_anchor(state, *s, [&] {
    std::size_t valid = 0;
    for (std::size_t at = 0; at < kMessages; at += kBatch) {
      ph::check_all(std::span(batch).subspan(at, kBatch), verdicts);
      for (auto v : verdicts) valid += v == ph::Verdict::Valid;
    }
    return valid;
  });
}
BENCHMARK(BM_CheckAllOneUser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
