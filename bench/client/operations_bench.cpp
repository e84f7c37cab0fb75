// Store + retrieve of one secret (the integer 7, a 1 KiB and a 1 MiB blob) through the whole stack: a client over the
// real transport, the local cluster of 5 nodes on loopback and a local anvil chain that books the store. The chain's
// part of each operation (from "Attempting to book service" to the payer's "Booked service" line,
// both timestamped as they are logged) is timed apart; what remains is the client's own time with
// the nodes' (in this process, on loopback).
//
// Counters per store + retrieve pair: total_ms, chain_ms, rest_ms (total − chain) and, measured in
// the same run, anchor_ms: one retrieve_permissions of the same store (an unpaid round trip to
// every node), with rest / anchor as ratio.
//
// Compute: `c = a + b, d = a * b` on two stored secrets, from the compute call to the Finished
// event of the client as result party, with the same counters.
#include <benchmark/benchmark.h>

#include <spdlog/sinks/base_sink.h>
#include <chrono>
#include <mutex>
#include <string>

#include <boost/uuid/random_generator.hpp>

#include "cvm_runtime/util/within.hpp"
#include "program_fixtures.hpp"
#include "runtime/log.hpp"
#include "secrets_stack.hpp"

namespace client_operations_bench {

using namespace secrets_stack;
using Clock = std::chrono::steady_clock;
using basic_types::UserValue;

// Sums the time between each booking's first and last line.
class ChainTimer : public spdlog::sinks::base_sink<std::mutex> {
 public:
  double take_ms() {
    std::lock_guard lock(mutex_);
    const double out = total_ms_;
    total_ms_ = 0;
    return out;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (text.starts_with("Attempting to book service")) {
      started_ = msg.time;
    } else if (text.starts_with("Booked service on cluster") && started_) {
      total_ms_ += std::chrono::duration<double, std::milli>(msg.time - *started_).count();
      started_.reset();
    }
  }
  void flush_() override {}

 private:
  std::optional<spdlog::log_clock::time_point> started_;
  double total_ms_ = 0;
};

Stack& stack() {
  static Stack* s = new Stack();
  return *s;
}

core::WipedBytes bytes(std::size_t n) {
  core::WipedBytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(31 * i + 7);
  return out;
}

// The anchor: one unpaid retrieve_permissions round trip of `store`, added to `anchor` (ms).
bool anchored(benchmark::State& state, Stack& s, const cvm_runtime::Uuid& store, double& anchor) {
  const auto started = Clock::now();
  auto permissions = run(s.rt, s.api().retrieve_permissions(s.cluster_id(), store));
  if (!permissions) {
    state.SkipWithError(("anchor: " + permissions.error().display()).c_str());
    return false;
  }
  anchor += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return true;
}

// The counters of a run from its summed times (ms).
void report(benchmark::State& state, double total, double chain, double anchor) {
  const double n = static_cast<double>(state.iterations());
  if (n == 0) return;
  state.counters["total_ms"] = total / n;
  state.counters["chain_ms"] = chain / n;
  state.counters["rest_ms"] = (total - chain) / n;
  state.counters["anchor_ms"] = anchor / n;
  state.counters["rest/anchor"] = anchor > 0 ? (total - chain) / anchor : 0;
}

void BM_StoreRetrieve(benchmark::State& state) {
  Stack& s = stack();
  if (!s.ready()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  auto timer = std::make_shared<ChainTimer>();
  runtime::log::sink()->add_sink(timer);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  double total = 0, chain = 0, anchor = 0;
  for (auto _ : state) {
    // 0 bytes: the small secret of the Python benchmark, the integer 7.
    SecretMap secrets;
    if (size == 0)
      secrets.emplace("blob", UserValue::new_secret_integer(basic_types::SecretInt(7)));
    else
      secrets.emplace("blob", UserValue::new_secret_blob(bytes(size)));
    const auto started = Clock::now();
    auto stored = run(s.rt, s.api().store_secrets(s.cluster_id(), std::nullopt, std::move(secrets), std::nullopt));
    if (!stored) {
      state.SkipWithError(("store: " + stored.error().display()).c_str());
      break;
    }
    auto got = run(s.rt, s.api().retrieve_secret(s.cluster_id(), *stored, "blob"));
    if (!got) {
      state.SkipWithError(("retrieve: " + got.error().display()).c_str());
      break;
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    chain += timer->take_ms();

    if (!anchored(state, s, *stored, anchor)) break;
  }
  runtime::log::sink()->remove_sink(timer);
  report(state, total, chain, anchor);
}
BENCHMARK(BM_StoreRetrieve)
    ->ArgName("bytes")
    ->Arg(0)
    ->Arg(1024)
    ->Arg(1 << 20)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ComputeSum(benchmark::State& state) {
  using namespace compiler_backend::testing;
  Stack& s = stack();
  if (!s.ready()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const auto& key = s.client->client.user_key();
  if (!key) {
    state.SkipWithError("no user key");
    return;
  }
  const auto& pk = key->public_key();
  const auto user = cvm_runtime::users::UserId::from_public_key(std::span<const std::uint8_t>(pk.data(), pk.size()));
  const T si = T::secret_integer();
  auto program = ProgramBuilder{}
                     .in("a", "Party1", si, 1)
                     .in("b", "Party1", si, 2)
                     .ops({input_ref(1, si, "a"), input_ref(2, si, "b"), two<Addition>(3, 1, 2, si),
                           two<Multiplication>(4, 1, 2, si)})
                     .out("c", 3, si)
                     .out("d", 4, si)
                     .build()
                     .encode();
  auto stored_program = run(s.rt, s.api().store_program(s.cluster_id(), "sum", std::move(*program)));
  if (!stored_program) {
    state.SkipWithError(("store program: " + stored_program.error().display()).c_str());
    return;
  }
  const std::string program_id = user.text() + "/sum";
  const cvm_runtime::Uuid store = boost::uuids::random_generator()();
  if (!s.cluster->seed_item(store, cvm_runtime::permissions::Permissions::default_for_user(user, program_id),
                            {{"a", 20}, {"b", 22}})) {
    state.SkipWithError("seeding the inputs failed");
    return;
  }
  auto timer = std::make_shared<ChainTimer>();
  runtime::log::sink()->add_sink(timer);
  double total = 0, chain = 0, anchor = 0;
  for (auto _ : state) {
    basic_types::ProgramBindings bindings(program_id);
    bindings.add_output_party("Party1", s.api().party_id());
    const auto started = Clock::now();
    auto id = run(s.rt, s.api().compute(s.cluster_id(), bindings, {store}, {}, {}));
    if (!id) {
      state.SkipWithError(("compute: " + id.error().display()).c_str());
      break;
    }
    bool finished = false;
    while (!finished) {
      auto event = run(s.rt, [&]() -> boost::asio::awaitable<std::optional<corvane_client::ComputeEvent>> {
        auto got = co_await cvm_runtime::util::within(s.client->compute_events.recv(), std::chrono::seconds(30));
        if (!got || !*got) co_return std::nullopt;
        co_return std::move(**got);
      }());
      if (!event) break;
      finished = event->index() == 1u;
    }
    if (!finished) {
      state.SkipWithError("no Finished event within 30 s");
      break;
    }
    total += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    chain += timer->take_ms();

    if (!anchored(state, s, store, anchor)) break;
  }
  runtime::log::sink()->remove_sink(timer);
  report(state, total, chain, anchor);
}
BENCHMARK(BM_ComputeSum)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace client_operations_bench

BENCHMARK_MAIN();
