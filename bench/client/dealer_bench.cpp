// Node messages routed by the dealer manager (handled on its run loop: a read-locked registry
// lookup, an enqueue into the action's mailbox, the action's wake-up) to 1, 100 and 1,000
// registered actions, spread over the runtime's workers as the benchmark's thread spawns them.
// Anchor, measured in the same run: the same number of one-way messages posted straight into one
// action's mailbox. Label: the path measured. Counters: microseconds per message routed (ours) and
// posted directly (anchor), their ratio, and the target for a routed message.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>

#include "client/managers/dealer/manager.hpp"

namespace client_dealer_bench {

using namespace corvane_client::managers::dealer;
using basic_types::PartyId;
using cvm_runtime::Uuid;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20'000;
// Microseconds a routed message may take, at every number of live actions.
constexpr double kTargetMicros = 4.0;

struct Counter {
  std::atomic<int> received{0};
};

struct SinkAction {
  using Error = actask::GeneralError;
  Counter* counter;
  boost::asio::awaitable<std::expected<void, Error>> handle(basic_types::PartyMessage<dm::StoreSecretDealerMessage>) {
    counter->received.fetch_add(1, std::memory_order_relaxed);
    co_return std::expected<void, Error>{};
  }
};

PartyId node() { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, 0x08, 0x01}); }

template <class Sender, class Message>
void post_all(Sender& sender, std::vector<Message>& messages) {
  for (auto& m : messages) {
    for (;;) {
      // g++ 12 false positive: inlining the copy of the nested message variants, it warns that
      // the storage it unwinds on a throwing copy may be uninitialized.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
      auto r = sender.send(Message(m));  // a refused item is destroyed, so each attempt posts a copy
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      if (r) break;
      std::this_thread::yield();
    }
  }
}

void wait_for(Counter& c, int n) {
  while (c.received.load(std::memory_order_relaxed) < n) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_RoutedNodeMessages(benchmark::State& state) {
  const int actions = static_cast<int>(state.range(0));
  runtime::Runtime rt(4);
  Counter counter;
  auto context = DealerContext::make(rt, nullptr, node(), nullptr, nullptr);
  cvm_runtime::registry::Registry<SinkAction> registry(rt);
  context.store_secret.actions =
      std::make_shared<RegistryDirectory<SinkAction, dm::StoreSecretDealerMessage>>(registry);
  std::vector<Uuid> ids;
  boost::uuids::random_generator gen;
  for (int i = 0; i < actions; ++i) {
    ids.push_back(gen());
    (void)registry.spawn_action(ids.back(), {node()},
                                [&](actask::TaskSender<SinkAction>&) { return SinkAction{&counter}; });
  }
  auto manager = actask::rt::spawn<DealerManager>(
      rt, 4000, [&](actask::TaskSender<DealerManager>& self) { return DealerManager(self, context); });
  // The anchor: one action's mailbox, fed directly.
  Counter anchor_counter;
  auto anchor = actask::rt::spawn<SinkAction>(
      rt, 4000, [&](actask::TaskSender<SinkAction>&) { return SinkAction{&anchor_counter}; });

  double routed_seconds = 0, anchor_seconds = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<basic_types::PartyMessage<dm::DealerManagerMessage>> routed;
    std::vector<basic_types::PartyMessage<dm::StoreSecretDealerMessage>> direct;
    for (int i = 0; i < kMessages; ++i) {
      routed.push_back(
          {node(), dm::DealerManagerMessage::make<"StoreSecret">(ids[i % actions], dm::StoreSecretDealerMessage{})});
      direct.push_back({node(), dm::StoreSecretDealerMessage{}});
    }
    ++round;
    state.ResumeTiming();
    auto t0 = Clock::now();
    post_all(manager, routed);
    wait_for(counter, round * kMessages);
    auto t1 = Clock::now();
    post_all(anchor, direct);
    wait_for(anchor_counter, round * kMessages);
    auto t2 = Clock::now();
    routed_seconds += std::chrono::duration<double>(t1 - t0).count();
    anchor_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double ours_us = routed_seconds * 1e6 / (round * kMessages);
  const double anchor_us = anchor_seconds * 1e6 / (round * kMessages);
  state.SetLabel("node message -> manager -> action mailbox");
  state.counters["ours_us"] = ours_us;
  state.counters["anchor_us"] = anchor_us;
  state.counters["ratio"] = ours_us / anchor_us;
  state.counters["target_us"] = kTargetMicros;
  (void)manager.stop();
  (void)anchor.stop();
}

BENCHMARK(BM_RoutedNodeMessages)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace client_dealer_bench

BENCHMARK_MAIN();
