// The mailbox's batch channel: the same slot rules as the runtime channel, order across batches and
// wake-ups with many producers, closing with a taken batch, and late wake-ups of waiting senders.
#include <atomic>
#include <future>
#include <numeric>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "actask/batch_channel.hpp"
#include "probe.hpp"

namespace {

using namespace actask_test;
using boost::asio::awaitable;

// One operation applied to both channels, with everything either can tell about it.
std::string outcome_of_send(const auto& r) { return r ? "ok" : r.error().display(); }
std::string outcome_of_receive(const auto& r) {
  if (r) return std::to_string(*r);
  return r.error() == runtime::mpsc::TryRecvError::Empty ? "empty" : "disconnected";
}

// The runtime channel is the reference for the slot rules: for any single-threaded sequence of
// sends, sends as a copy of a handle, receives, handle copies and drops and a close, both channels
// must answer alike.
TEST(MailboxChannel, FollowsTheSlotRulesOfTheRuntimeChannel) {
  for (const std::size_t buffer : {0u, 1u, 3u, 8u}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "buffer " << buffer << " seed " << seed);
      auto [ref_tx, ref_rx] = runtime::mpsc::channel<int>(buffer);
      auto [tx, rx] = actask::batch::channel<int>(buffer);
      std::vector<std::optional<runtime::mpsc::Sender<int>>> ref_handles;
      std::vector<std::optional<actask::batch::Sender<int>>> handles;
      ref_handles.emplace_back(std::move(ref_tx));
      handles.emplace_back(std::move(tx));
      std::mt19937 rng(seed);
      int next = 0;
      bool closed = false;
      for (int step = 0; step < 3000; ++step) {
        const unsigned op = rng() % 100;
        const std::size_t h = rng() % handles.size();
        if (op < 42) {
          if (!handles[h]) continue;
          const int v = next++;
          ASSERT_EQ(outcome_of_send(handles[h]->try_send(v)), outcome_of_send(ref_handles[h]->try_send(v)))
              << "send " << v << " from handle " << h << " at step " << step;
        } else if (op < 50) {
          // A send as a copy of the handle: the reference makes the copy, sends once and lets it go.
          if (!handles[h]) continue;
          const int v = next++;
          auto ref_copy = *ref_handles[h];
          ASSERT_EQ(outcome_of_send(handles[h]->try_send_as_copy(v)), outcome_of_send(ref_copy.try_send(v)))
              << "send as copy " << v << " from handle " << h << " at step " << step;
        } else if (op < 88) {
          ASSERT_EQ(outcome_of_receive(rx.try_receive()), outcome_of_receive(ref_rx.try_receive())) << step;
        } else if (op < 94) {
          if (!handles[h] || handles.size() > 6) continue;
          handles.emplace_back(*handles[h]);
          ref_handles.emplace_back(*ref_handles[h]);
        } else if (op < 99) {
          if (h == 0) continue;  // keep one handle, so the channel ends only by the close
          handles[h].reset();
          ref_handles[h].reset();
        } else if (!closed && step > 2000) {
          closed = true;
          rx.close();
          ref_rx.close();
        }
        ASSERT_EQ(rx.queued(), ref_rx.queued()) << step;
      }
    }
  }
}

// Producers on threads and on the runtime, each in its own order, against one consumer that takes
// batches and sleeps whenever it runs dry: nothing lost, nothing twice, every producer's order kept.
TEST(MailboxChannel, ManyProducersKeepTheirOrderThroughBatchesAndWakeUps) {
  constexpr int kThreads = 3;
  constexpr int kCoroutines = 3;
  constexpr int kEach = 20'000;
  constexpr int kProducers = kThreads + kCoroutines;
  auto [tx, rx] = actask::batch::channel<int>(64);
  auto strand = boost::asio::make_strand(test_runtime().context());
  auto consumer = runtime::spawn_on(
      test_runtime(), [](actask::batch::Receiver<int>& rx, auto ex) -> awaitable<std::vector<std::vector<int>>> {
        rx.wake_senders_late_on(ex);
        std::vector<std::vector<int>> seen(kProducers);
        while (auto v = co_await rx.recv()) seen[*v / kEach].push_back(*v % kEach);
        co_return seen;
      }(rx, strand));
  std::vector<std::thread> threads;
  for (int p = 0; p < kThreads; ++p) {
    threads.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < kEach;) {
        if (tx.try_send(p * kEach + i)) {
          ++i;
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<runtime::JoinHandle<bool>> waiting;
  for (int p = kThreads; p < kProducers; ++p) {
    waiting.push_back(runtime::spawn_on(test_runtime(), [](int p, actask::batch::Sender<int> tx) -> awaitable<bool> {
      for (int i = 0; i < kEach;) {
        auto r = tx.try_send(p * kEach + i);
        if (r) {
          ++i;
        } else if (!co_await tx.wait_for_room()) {
          co_return false;
        }
      }
      co_return true;
    }(p, tx)));
  }
  { auto last = std::move(tx); }
  for (auto& t : threads) t.join();
  for (auto& w : waiting) {
    auto done = run(std::move(w).join());
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
  }
  auto joined = run(std::move(consumer).join());
  ASSERT_TRUE(joined);
  auto& seen = *joined;
  std::vector<int> expected(kEach);
  std::iota(expected.begin(), expected.end(), 0);
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(seen[p], expected) << "producer " << p;
}

struct Counted {
  int value;
  std::shared_ptr<std::atomic<int>> destroyed;
  Counted(int v, std::shared_ptr<std::atomic<int>> d) : value(v), destroyed(std::move(d)) {}
  Counted(Counted&&) = default;
  Counted& operator=(Counted&&) = default;
  ~Counted() {
    if (destroyed) ++*destroyed;
  }
};

// Closing refuses new items but hands out the rest of a taken batch and the pending items, in
// order; the receiver's end destroys whatever it still holds, taken or pending.
TEST(MailboxChannel, CloseWithATakenBatchHandsOutTheRestAndTheEndDestroysIt) {
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  auto [tx, rx] = actask::batch::channel<Counted>(8);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(Counted(i, destroyed)));
  ASSERT_EQ(rx.try_receive()->value, 0);  // the other four stay in the consumer's batch
  for (int i = 5; i < 7; ++i) ASSERT_TRUE(tx.try_send(Counted(i, destroyed)));
  EXPECT_EQ(rx.queued(), 6u);
  rx.close();
  auto refused = tx.try_send(Counted(99, destroyed));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_disconnected());
  for (int i = 1; i < 7; ++i) ASSERT_EQ(rx.try_receive()->value, i);
  EXPECT_EQ(rx.try_receive().error(), runtime::mpsc::TryRecvError::Disconnected);

  auto dropped = std::make_shared<std::atomic<int>>(0);
  {
    auto [tx2, rx2] = actask::batch::channel<Counted>(8);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx2.try_send(Counted(i, dropped)));
    ASSERT_EQ(rx2.try_receive()->value, 0);
    ASSERT_TRUE(tx2.try_send(Counted(5, dropped)));
    EXPECT_EQ(dropped->load(), 1);  // the one handed out
    { auto gone = std::move(rx2); }
    EXPECT_EQ(dropped->load(), 6);  // four from the batch, one pending
    EXPECT_TRUE(tx2.try_send(Counted(6, dropped)).error().is_disconnected());
  }
}

// A waiting sender released by the message a handler takes is woken by the time that handler
// suspends, so a handler that waits for that sender's next step goes on: the mailbox is full, the
// first message opens only once the sender got one more message in. Sender and loop share one
// strand, so the sender is waiting before the loop takes anything.
TEST(MailboxChannel, ASuspendedHandlerNeverHoldsBackTheSenderItReleased) {
  constexpr std::size_t kCapacity = 16;
  auto seen = std::make_shared<Seen>();
  auto channels = actask::task::TaskChannels<Probe>::make(kCapacity);
  auto& tx = channels.sender;
  Probe probe{tx, seen};
  auto [open_tx, open_rx] = runtime::oneshot::channel<int>();
  auto mailbox = tx.mailbox;
  ASSERT_TRUE(mailbox.send(msgs::Gate{std::make_shared<runtime::oneshot::Receiver<int>>(std::move(open_rx))}));
  for (int i = 0; i < static_cast<int>(kCapacity); ++i) ASSERT_TRUE(mailbox.send(msgs::Note{i}));
  ASSERT_FALSE(mailbox.send(msgs::Note{-1}));  // this handle is blocked
  auto strand = boost::asio::make_strand(test_runtime().context());
  auto producer = boost::asio::co_spawn(
      strand,
      [](actask::task_sender::MailboxSender<Probe> mb, runtime::oneshot::Sender<int> open) -> awaitable<bool> {
        bool waited = false;
        auto sent = co_await mb.send_waiting(msgs::Note{static_cast<int>(kCapacity)}, &waited);
        (void)open.send(1);
        co_return sent.has_value() && waited;
      }(std::move(mailbox), std::move(open_tx)),  // the blocked handle itself
      boost::asio::use_future);
  auto& r = channels.receivers;
  auto loop = boost::asio::co_spawn(
      strand,
      [](Probe& task, actask::task_runner::Mailbox<Probe>& mb,
         actask::task_runner::StopChannel& stop) -> awaitable<actask::task_runner::RunResult<Probe>> {
        co_return co_await actask::task_runner::run_for(task, mb, stop, "Probe<0x1>");
      }(probe, r.mailbox, r.stop),
      boost::asio::use_future);
  ASSERT_EQ(producer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(producer.get());
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(seen->mutex);
    return seen->notes.size() == kCapacity + 1;
  }));
  {
    std::lock_guard l(seen->mutex);
    std::vector<int> expected(kCapacity + 1);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen->notes, expected);
  }
  ASSERT_TRUE(tx.stop());
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(loop.get());
}

}  // namespace
