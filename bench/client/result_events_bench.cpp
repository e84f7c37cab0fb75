// Compute events per second through the client's result manager: for each computation the dealer's
// signed announcement and the output shares of 5 compute nodes (degree 2, one secret integer
// output, U64 prime) are posted to the manager's mailbox as the router hands them on. The manager
// verifies the announcement, starts the compute-result action, pushes `Scheduled`; the action
// recovers the output, stores it, pushes `Finished` and announces its success (to a transport that
// only counts). The benchmark thread reads the event channel (polling it, 20 µs apart when it is
// empty) and checks every Finished output. Announcements and shares are made and signed before the clock runs
// (the dealer's and the nodes' work).
//
// Anchor, measured in the same run: the same number of the same events through a bare compute-event
// channel (one posting thread, the benchmark thread reading). Counters: events_per_s, anchor_per_s,
// ratio; cpu_us_per_event: this process's CPU time (all threads) over the manager's part, per
// event; announced: the messages handed to the transport, 8 per computation: each action's success
// announcement to the dealer, the 5 compute nodes and this client (7), and the manager's report of
// the action's start to the dealer (1).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>

#include "client/managers/result/manager.hpp"
#include "cvm_runtime/providers/storage/repository.hpp"
#include "result_side.hpp"

namespace client_result_events_bench {

using namespace corvane_client;
using namespace result_side;
using Clock = std::chrono::steady_clock;

constexpr int kComputations = 1000;  // 2,000 events per round
// Room in the manager's mailbox for a whole round (announcement + 5 shares per computation), so
// posting never has to wait.
constexpr std::size_t kMailbox = (1 + kNodes) * kComputations + 16;

// This process's CPU time (every thread, user + system), in seconds.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Reads `n` events from `events` (up to 60 s); the number of Finished events whose output is right,
// or -1 when the events did not all come.
int drain(ComputeEventReceiver& events, int n) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int received = 0, right = 0;
  while (received < n) {
    auto event = events.try_receive();
    if (!event) {
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      continue;
    }
    ++received;
    if (auto* finished = std::get_if<ComputeFinished>(&*event); finished && finished_right(*finished)) ++right;
  }
  return right;
}

void BM_ResultEvents(benchmark::State& state) {
  runtime::Runtime rt(4);
  auto [events_tx, events_rx] = runtime::mpsc::channel<ComputeEvent>(kComputeEventCapacity);
  auto transport = std::make_shared<CountingTransport>();
  const PartyId me = party(0), dealer = party(1);
  std::vector<PartyId> nodes;
  for (std::size_t i = 0; i < kNodes; ++i) nodes.push_back(party(static_cast<std::uint8_t>(10 + i)));
  auto user = user_keypair::UserKeypair::from_seed("result events bench");
  if (!user) {
    state.SkipWithError("no user key");
    return;
  }
  const auto user_id = cvm_runtime::users::UserId::from_public_key(
      std::span<const std::uint8_t>(user->public_key().data(), user->public_key().size()));
  managers::result::ComputeResultRegistry registry(rt);
  auto storage = cvm_runtime::providers::storage::MemoryRepository<Uuid, ComputedResult>::spawn(rt);
  auto manager = actask::rt::spawn<managers::result::ResultManager>(
      rt, kMailbox, [&](actask::TaskSender<managers::result::ResultManager>& self) {
        managers::result::ResultSettings settings;  // a whole round runs at once
        settings.max_actions_per_peer = settings.max_actions = 2 * kComputations;
        return managers::result::ResultManager(self, me, user_id, transport, registry, storage, events_tx, settings,
                                               std::make_shared<KnownCluster>());
      });
  const auto expected = basic_types::UserValue::new_secret_integer(basic_types::SecretInt(kOutput));

  // The anchor's channel, and its events: each computation's Scheduled and Finished.
  auto [anchor_tx, anchor_rx] = runtime::mpsc::channel<ComputeEvent>(kComputeEventCapacity);

  double manager_seconds = 0, anchor_seconds = 0, manager_cpu = 0;
  std::int64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Message> messages;
    for (int i = 0; i < kComputations; ++i) {
      auto one = computation(boost::uuids::random_generator()(), Flaw::None, *user, dealer, nodes, me);
      if (one.empty()) {
        state.SkipWithError("building a computation failed");
        break;
      }
      std::move(one.begin(), one.end(), std::back_inserter(messages));
    }
    std::vector<ComputeEvent> direct;
    for (int i = 0; i < kComputations; ++i) {
      const Uuid id = boost::uuids::random_generator()();
      direct.emplace_back(ComputeScheduled{id});
      direct.emplace_back(ComputeFinished{id, ComputeOutputs{{"c", expected}}});
    }
    state.ResumeTiming();
    if (messages.empty()) break;

    const auto t0 = Clock::now();
    const double cpu0 = cpu_seconds();
    std::atomic<bool> refused{false};
    std::thread poster([&] {
      for (auto& m : messages)
        if (!manager.send(std::move(m))) refused = true;
    });
    const int right = drain(events_rx, 2 * kComputations);
    const auto t1 = Clock::now();
    poster.join();
    manager_cpu += cpu_seconds() - cpu0;
    if (refused) {
      state.SkipWithError("the manager's mailbox refused a message");
      break;
    }
    if (right != kComputations) {
      state.SkipWithError(right < 0 ? "the events did not all come within 60 s"
                                    : "a Finished event came without its right output");
      break;
    }

    const auto t2 = Clock::now();
    std::thread anchor_poster([&] {
      for (auto& e : direct) {
        for (;;) {
          auto sent = anchor_tx.try_send(std::move(e));
          if (sent) break;
          e = std::move(sent.error().value);
          std::this_thread::yield();
        }
      }
    });
    const int anchor_right = drain(anchor_rx, 2 * kComputations);
    const auto t3 = Clock::now();
    anchor_poster.join();
    if (anchor_right != kComputations) {
      state.SkipWithError("the anchor's events did not all come");
      break;
    }
    manager_seconds += std::chrono::duration<double>(t1 - t0).count();
    anchor_seconds += std::chrono::duration<double>(t3 - t2).count();
    events += 2 * kComputations;
  }
  if (manager_seconds > 0 && anchor_seconds > 0) {
    const double rate = static_cast<double>(events) / manager_seconds;
    const double anchor_rate = static_cast<double>(events) / anchor_seconds;
    state.counters["events_per_s"] = rate;
    state.counters["anchor_per_s"] = anchor_rate;
    state.counters["ratio"] = rate / anchor_rate;
    state.counters["cpu_us_per_event"] = manager_cpu * 1e6 / static_cast<double>(events);
    state.counters["announced"] = static_cast<double>(transport->sent.load());
  }
  (void)manager.stop();
}
BENCHMARK(BM_ResultEvents)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace client_result_events_bench

BENCHMARK_MAIN();
