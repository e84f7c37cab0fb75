// Many producers on plain threads, one consumer task, random stop points. The checks are about
// what arrives (everything accepted, in per-producer order) and how refusals are classified, never
// about timing.
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/mpsc.hpp"
#include "test_support.hpp"

namespace {

using runtime::mpsc::SendErrorKind;

struct Item {
  std::uint32_t producer;
  std::uint32_t seq;
};

struct ProducerReport {
  std::uint32_t accepted = 0;
  bool saw_disconnected = false;
  bool full_after_disconnected = false;
  bool value_mismatch = false;
};

// None: every producer sends all its items; ReceiverCloses: the consumer closes the channel after a
// random number of items; ProducersStop: each producer stops (dropping its sender) at a random point.
enum class StopKind { None, ReceiverCloses, ProducersStop };

void run_round(runtime::Runtime& rt, std::size_t buffer, std::uint32_t producers, std::uint32_t per_producer,
               StopKind kind, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto [tx, rx] = runtime::mpsc::channel<Item>(buffer);
  // Where each producer stops on its own (ProducersStop), or where the consumer closes.
  std::vector<std::uint32_t> stop_at(producers, per_producer);
  std::uint64_t close_after = std::numeric_limits<std::uint64_t>::max();
  if (kind == StopKind::ProducersStop) {
    for (auto& s : stop_at) s = static_cast<std::uint32_t>(rng() % (per_producer + 1));
  } else if (kind == StopKind::ReceiverCloses) {
    close_after = rng() % (std::uint64_t{producers} * per_producer);
  }

  std::vector<ProducerReport> reports(producers);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (std::uint32_t p = 0; p < producers; ++p) {
    threads.emplace_back([&, p, mine = tx]() mutable {
      while (!go.load()) std::this_thread::yield();
      auto& rep = reports[p];
      std::uint32_t seq = 0;
      while (seq < stop_at[p]) {
        auto r = mine.try_send(Item{p, seq});
        if (r) {
          ++seq;
          continue;
        }
        if (r.error().value.producer != p || r.error().value.seq != seq) rep.value_mismatch = true;
        if (r.error().kind == SendErrorKind::Disconnected) {
          rep.saw_disconnected = true;
          // Once closed, the channel never reports full again.
          for (int k = 0; k < 3; ++k)
            if (auto again = mine.try_send(Item{p, seq}); !again && again.error().kind == SendErrorKind::Full)
              rep.full_after_disconnected = true;
          break;
        }
        // Full: let the consumer catch up (pacing only; nothing checked depends on it).
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
      rep.accepted = seq;
      // `mine` is dropped here: a producer stopping early is a random stop too.
    });
  }
  { auto drop = std::move(tx); }

  struct Seen {
    std::vector<std::uint32_t> next;
    bool order_ok = true;
    std::uint64_t total = 0;
  };
  auto consumer = [](runtime::mpsc::Receiver<Item>& rx, std::uint32_t producers,
                     std::uint64_t close_after) -> boost::asio::awaitable<Seen> {
    Seen s;
    s.next.assign(producers, 0);
    for (;;) {
      // Drain what is there without suspending; wait only when the queue is empty.
      auto now = rx.try_receive();
      std::optional<Item> item;
      if (now) {
        item = *now;
      } else if (now.error() == runtime::mpsc::TryRecvError::Empty) {
        item = co_await rx.recv();
      }
      if (!item) break;
      if (item->seq != s.next[item->producer]) s.order_ok = false;
      s.next[item->producer] = item->seq + 1;
      if (++s.total == close_after) rx.close();
    }
    co_return s;
  };
  auto handle = runtime::spawn_on(rt, consumer(rx, producers, close_after));
  go = true;
  for (auto& t : threads) t.join();
  auto seen = runtime::block_on(rt, std::move(handle).join());
  ASSERT_TRUE(seen && *seen);
  const Seen& s = **seen;

  EXPECT_TRUE(s.order_ok);
  std::uint64_t accepted_total = 0;
  for (std::uint32_t p = 0; p < producers; ++p) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(reports[p].value_mismatch);
    EXPECT_FALSE(reports[p].full_after_disconnected);
    // Nothing accepted is lost: the consumer saw exactly the accepted prefix of every producer.
    EXPECT_EQ(s.next[p], reports[p].accepted);
    accepted_total += reports[p].accepted;
    if (kind != StopKind::ReceiverCloses) {
      EXPECT_FALSE(reports[p].saw_disconnected);
      EXPECT_EQ(reports[p].accepted, stop_at[p]);
    }
  }
  EXPECT_EQ(s.total, accepted_total);
}

// A million items per producer: the long run in which a lost, doubled or reordered item would
// show. Under ThreadSanitizer every item costs a contended, instrumented lock on each side (the
// consumer never waits for an empty queue: it is the lock that sets the pace), and the million
// would take minutes; there a round of 125,000 per producer still wraps the 4096 ring more than
// 240 times and parks and releases the producers throughout, which is every path whose accesses
// it checks against the other threads'. The million runs in every other build.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint32_t kItemsPerProducer = 125'000;
#else
constexpr std::uint32_t kItemsPerProducer = 1'000'000;
#endif

TEST(MpscStress, EightProducersMillionItemsEach) {
  runtime::Runtime rt(2);
  run_round(rt, 4096, 8, kItemsPerProducer, StopKind::None, 0);
}

TEST(MpscStress, RandomStopRaces) {
  runtime::Runtime rt(2);
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    run_round(rt, 16, 8, 10'000, seed % 2 ? StopKind::ReceiverCloses : StopKind::ProducersStop, seed);
  }
}

}  // namespace
