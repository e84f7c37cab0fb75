// Encode + decode of a store-secret message to one node carrying about 1 MiB of particles (a 1 MiB
// secret blob masked into particles, at each width): the fixed-width signed bytes, the envelope
// through the codec, then back. Throughput is in particle bytes per second; `x_memcpy` is the
// ratio to memcpy of the same bytes measured in the same run (`memcpy_MBps`; BM_Memcpy again).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "core/wiping_allocator.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace {

namespace cm = cvm_runtime::managers::compute::messages;
using cvm_runtime::messages::StoreComputeStateMachineMessage;
using cvm_runtime::messages::TransportMessage;

template <class M>
StoreComputeStateMachineMessage one_node_message() {
  core::WipedBytes bytes(1 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
  const auto secret = basic_types::UserValue::new_secret_blob(std::move(bytes));
  const auto encoded = *variables::encoders::encode_secret<M>(secret);
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  const std::size_t chunks =
      ((1 << 20) + variables::encoders::blob_chunk_size<M>() - 1) / variables::encoders::blob_chunk_size<M>();
  // The sequence reads the factors in place: they must outlive it.
  const std::vector<std::vector<Factor>> factors(1, std::vector<Factor>(chunks, Factor::from_u64(123456789)));
  variables::MaskSequence<M> masks(factors);
  variables::Particles<M> particles;
  particles.emplace(variables::SecretReferenceIdentifier{"s", 1, 0},
                    *variables::secret::encoded::mask_into_particles<M>(encoded, masks));
  return StoreComputeStateMachineMessage(
      cvm_runtime::messages::SetParticles{*variables::EncodedParticles::try_from_particles<M>(particles)});
}

// memcpy of `n` bytes, in bytes per second, measured now.
double memcpy_rate(std::size_t n) {
  std::vector<std::uint8_t> a(n, 1), b(n);
  const auto start = std::chrono::steady_clock::now();
  constexpr int rounds = 200;
  for (int i = 0; i < rounds; ++i) {
    a[i % n] = static_cast<std::uint8_t>(i);
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return rounds * static_cast<double>(n) / took.count();
}

template <class M>
void BM_StoreSecretEncodeDecode(benchmark::State& state) {
  const auto message = one_node_message<M>();
  const std::size_t particle_bytes = *serde::fixed::encoded_size(message);
  cvm_runtime::authentication_message::AuthenticationMessage<StoreComputeStateMachineMessage> auth{
      std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(64, 2), {}};
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auth.message = *serde::fixed::encode(message);
    // The signed bytes move into the envelope, as the client hands them over.
    const auto frame =
        cvm_runtime::codec::encode(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
            cvm_runtime::Uuid{}, cm::StoreSecretComputeMessage::make<"StateMachine">(std::move(auth)))));
    auto back = cvm_runtime::codec::decode<TransportMessage>(*frame);
    const auto& compute = *back->get_if<"Compute">()->message;
    const auto& signed_bytes = compute.get_if<"StoreSecret">()->message.get_if<"StateMachine">()->message.message;
    auto particles = serde::fixed::decode<StoreComputeStateMachineMessage>(signed_bytes);
    if (!particles) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(particles);
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const double ours = static_cast<double>(state.iterations() * particle_bytes) / took.count();
  const double anchor = memcpy_rate(particle_bytes);
  state.SetBytesProcessed(state.iterations() * particle_bytes);
  state.counters["particle_bytes"] = static_cast<double>(particle_bytes);
  state.counters["memcpy_MBps"] = anchor / 1e6;
  state.counters["x_memcpy"] = ours / anchor;
  state.counters["ours_MBps"] =
      benchmark::Counter(static_cast<double>(state.iterations() * particle_bytes) / 1e6, benchmark::Counter::kIsRate);
}

// The codec alone, with the signed bytes as one opaque byte string of the same size.
template <class M>
void BM_EnvelopeOnly(benchmark::State& state) {
  const auto message = one_node_message<M>();
  cvm_runtime::authentication_message::AuthenticationMessage<StoreComputeStateMachineMessage> auth{
      std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(64, 2), *serde::fixed::encode(message)};
  const std::size_t n = auth.message.size();
  for (auto _ : state) {
    const auto frame =
        cvm_runtime::codec::encode(TransportMessage::from_compute(cm::ComputeManagerMessage::make<"StoreSecret">(
            cvm_runtime::Uuid{}, cm::StoreSecretComputeMessage::make<"StateMachine">(auth))));
    benchmark::DoNotOptimize(cvm_runtime::codec::decode<TransportMessage>(*frame));
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// The two halves of the signed bytes alone: the fixed-width encoding of the particles, and back.
template <class M>
void BM_SignedBytesEncode(benchmark::State& state) {
  const auto message = one_node_message<M>();
  const std::size_t n = *serde::fixed::encoded_size(message);
  for (auto _ : state) benchmark::DoNotOptimize(serde::fixed::encode(message));
  state.SetBytesProcessed(state.iterations() * n);
}

template <class M>
void BM_SignedBytesDecode(benchmark::State& state) {
  const auto bytes = *serde::fixed::encode(one_node_message<M>());
  for (auto _ : state) benchmark::DoNotOptimize(serde::fixed::decode<StoreComputeStateMachineMessage>(bytes));
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

template <class M>
void BM_Memcpy(benchmark::State& state) {
  const std::size_t n = *serde::fixed::encoded_size(one_node_message<M>());
  std::vector<std::uint8_t> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

#define CORVANE_WIDTH(M)                                                   \
  BENCHMARK(BM_Memcpy<M>)->Unit(benchmark::kMicrosecond);                  \
  BENCHMARK(BM_StoreSecretEncodeDecode<M>)->Unit(benchmark::kMillisecond); \
  BENCHMARK(BM_EnvelopeOnly<M>)->Unit(benchmark::kMicrosecond);            \
  BENCHMARK(BM_SignedBytesEncode<M>)->Unit(benchmark::kMicrosecond);       \
  BENCHMARK(BM_SignedBytesDecode<M>)->Unit(benchmark::kMicrosecond);
CORVANE_WIDTH(math::U64SafePrime)
CORVANE_WIDTH(math::U128SafePrime)
CORVANE_WIDTH(math::U256SafePrime)

}  // namespace

BENCHMARK_MAIN();
