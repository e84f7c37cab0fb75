// 10,000 concurrent store-like actions, each completed by 5 node answers that travel the whole
// incoming road: router (frame decoding, admission) -> dealer manager -> registry lookup ->
// action -> driver. Reports actions per second, the p99 completion latency (first answer handed
// to the router -> the waiting caller has the outcome) and the resident memory per running action.
// Anchor, measured in the same run: the same number of plain one-way messages to one task.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>

#include "cvm_runtime/actions/action/action.hpp"
#include "cvm_runtime/handlers/transport.hpp"
#include "cvm_runtime/manager/admission.hpp"
#include "cvm_runtime/registry/registry.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace cvm_runtime;
using basic_types::PartyId;
using Clock = std::chrono::steady_clock;
namespace dm = managers::dealer::messages;
using Result = dm::StoreSecretActionResult;
using Outcome = decltype(Result::result);

constexpr int kActions = 10'000;
constexpr int kParties = 5;

// Only the last byte differs, so ids are distinct for n from 0 to 255.
PartyId party(int n) { return PartyId(std::vector<std::uint8_t>{0x00, 0x24, 0x08, static_cast<std::uint8_t>(n)}); }

// Shared by the actions and the benchmark thread. Each action writes its own slot of `at` and then
// raises `count`, so once the count reaches kActions every slot can be read without a lock.
struct Done {
  std::atomic<int> count{0};
  std::vector<Clock::time_point> at = std::vector<Clock::time_point>(kActions);
};

// It keeps the results received so far and the parties it expects, and hands itself to
// process_action_result for each answer. It performs no storage work: completing only records a
// time.
struct BenchAction {
  using Error = actask::GeneralError;
  int index = 0;
  Uuid id{};
  std::vector<PartyId> parties;
  std::optional<actask::TaskSender<BenchAction>> self;
  actions::action::ActionResults<Uuid> results;
  Done* done = nullptr;
  // Guards against a second completion. Counting one action twice would end the benchmark's wait
  // while another action still had no time stored.
  bool delivered = false;

  std::string fmt() const { return "StoreSecretDealer<" + uuid_text(id) + ">"; }
  actask::TaskSender<BenchAction>& task_sender() { return *self; }
  bool is_complete() const { return results.contains_all(parties); }
  actions::action::ActionResults<Uuid>& results_mut() { return results; }
  void complete(Outcome) {
    if (delivered) return;
    delivered = true;
    // Must come before the increment, which is what tells the waiting thread that this slot is
    // filled.
    done->at[index] = Clock::now();
    ++done->count;
  }
  boost::asio::awaitable<std::expected<void, Error>> handle(basic_types::PartyMessage<Result> m) {
    actions::action::process_action_result(*this, std::move(m));
    co_return std::expected<void, Error>{};
  }
};

struct DealerManager {
  using Error = actask::GeneralError;
  // Not owned. The benchmark declares the registry ahead of the manager and the router, so it is
  // destroyed after them.
  registry::Registry<BenchAction>* registry;
  boost::asio::awaitable<std::expected<void, Error>> handle(
      basic_types::PartyMessage<messages::DealerManagerMessage> m) {
    auto* op = m.message.get_if<"StoreSecret">();
    auto action = registry->get_action(op->action_id);
    // An answer whose action is no longer in the registry is dropped, and the handler still
    // reports success.
    if (action) {
      auto* r = op->message.get_if<"ActionResult">();
      (void)action->send(basic_types::PartyMessage<Result>{std::move(m.party), std::move(r->message)});
    }
    co_return std::expected<void, Error>{};
  }
};

struct Sink {
  using Error = actask::GeneralError;
  std::atomic<int>* seen;
  boost::asio::awaitable<std::expected<void, Error>> handle(services::transport::provider::ReceiveTransportMessage) {
    ++*seen;
    co_return std::expected<void, Error>{};
  }
};

double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  // The second field of statm is the resident size in pages, hence the multiplication by the page
  // size. Both start at 0, so an unreadable file gives 0.
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The frame holds no party, since the sender is passed beside it on delivery. One frame per action
// therefore serves all five answers.
std::vector<std::uint8_t> frame_for(Uuid id) {
  auto m = messages::TransportMessage::from_dealer(
      messages::DealerManagerMessage::make<"StoreSecret">(id, dm::StoreSecretDealerMessage::from(Result::ok(id, id))));
  return *codec::encode(m);
}

void BM_ConcurrentActions(benchmark::State& state) {
  ::runtime::Runtime rt(std::max(2u, std::thread::hardware_concurrency() / 2));
  for (auto _ : state) {
    registry::Registry<BenchAction> registry(rt);
    std::vector<PartyId> parties;
    for (int p = 1; p <= kParties; ++p) parties.push_back(party(p));
    auto dealer = actask::rt::spawn<DealerManager>(rt, 4000, [&](auto&) { return DealerManager{&registry}; });
    handlers::RouterBuilder builder(4000);
    // Admission asks the same registry in which the manager later finds the action, so the actions
    // are spawned before any answer is fed. The lambda holds the registry by reference.
    builder.add_route(std::make_shared<manager::ManagerRoute<messages::DealerManagerMessage, DealerManager>>(
        dealer.mailbox, manager::dealer_admission([&](const Uuid& id, const PartyId& p) {
          return manager::standing_of(registry.admits(id, p), registry.contains(id));
        })));
    auto router = std::move(builder).spawn(rt);

    Done done;
    std::vector<Uuid> ids(kActions);
    boost::uuids::random_generator gen;
    // Taken after the registry, the tasks, the id list and the completion slots exist, so the
    // difference to the second reading leaves them out.
    const double rss_before = resident_bytes();
    for (int i = 0; i < kActions; ++i) {
      ids[i] = gen();
      (void)registry.spawn_action(ids[i], {parties.begin(), parties.end()}, [&](actask::TaskSender<BenchAction>& s) {
        BenchAction a;
        a.index = i;
        a.id = ids[i];
        a.parties = parties;
        a.self = s;
        a.done = &done;
        return a;
      });
    }
    // Read before the frames are built, or their buffers would count as action memory.
    const double rss_after = resident_bytes();
    std::vector<std::vector<std::uint8_t>> frames(kActions);
    for (int i = 0; i < kActions; ++i) frames[i] = frame_for(ids[i]);

    std::vector<Clock::time_point> started(kActions);
    const auto t0 = Clock::now();
    // Answers arrive party by party; the router's own handle waits for room when its mailbox is full.
    auto feeder = router;
    // The outer loop goes over parties, so no action can finish before the fifth pass and all
    // 10,000 stay open together. Action 0 gets its first answer as message 0 and its last as
    // message 40,000, so a latency spans most of the feeding.
    for (int p = 0; p < kParties; ++p) {
      for (int i = 0; i < kActions; ++i) {
        // Stamped before the first send, so time spent waiting for room in the router's mailbox
        // counts as latency.
        if (p == 0) started[i] = Clock::now();
        // Built once per answer and not moved into the send, because a refused send is tried again
        // with the same message.
        auto msg = services::transport::provider::ReceiveTransportMessage::make(parties[p], frames[i]);
        while (!feeder.send(msg)) std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
    while (done.count.load() < kActions) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The wait before this polls every 200 µs, so the total can run slightly past the last
    // completion. The latencies are unaffected, as they use the times the actions stored.
    const auto t1 = Clock::now();
    std::vector<double> latency(kActions);
    for (int i = 0; i < kActions; ++i)
      latency[i] = std::chrono::duration<double, std::milli>(done.at[i] - started[i]).count();
    std::sort(latency.begin(), latency.end());
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // Only the feeding and completion are reported as the iteration's time; spawning, encoding and
    // the anchor stay outside it.
    state.SetIterationTime(seconds);
    state.counters["actions_per_s"] = kActions / seconds;
    // Index 9900 of the 10,000 sorted values, which leaves 99 entries above it.
    state.counters["p99_ms"] = latency[static_cast<std::size_t>(kActions * 0.99)];
    state.counters["bytes_per_action"] = (rss_after - rss_before) / kActions;

    // Anchor: the same number of plain messages (and the same frames) to one task, no decoding.
    std::atomic<int> seen{0};
    // Same mailbox capacity as the router and the dealer manager, so the anchor meets the same
    // limit on queued messages.
    auto sink = actask::rt::spawn<Sink>(rt, 4000, [&](auto&) { return Sink{&seen}; });
    const auto a0 = Clock::now();
    for (int p = 0; p < kParties; ++p)
      for (int i = 0; i < kActions; ++i) {
        auto msg = services::transport::provider::ReceiveTransportMessage::make(parties[p], frames[i]);
        while (!sink.send(msg)) std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    while (seen.load() < kActions * kParties) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double anchor = std::chrono::duration<double>(Clock::now() - a0).count();
    state.counters["anchor_msgs_per_s"] = kActions * kParties / anchor;
    // Both parts move 50,000 messages, so the ratio of times equals the ratio of rates. An anchor
    // of 0.1 s against 0.5 s gives 0.2.
    state.counters["x_anchor"] = anchor / seconds;  // share of the plain-message rate kept by the full road

    (void)sink.stop();
    (void)router.stop();
    (void)dealer.stop();
    while (registry.size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
// Manual time makes the benchmark use the value given to SetIterationTime. The counters are
// assigned, not summed, so they describe the single iteration.
BENCHMARK(BM_ConcurrentActions)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
