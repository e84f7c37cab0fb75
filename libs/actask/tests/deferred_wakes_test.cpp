// Wake-ups held for other workers (actask/deferred_wakes.hpp): held while a scope collects them,
// posted one step per worker on flush (by hand, at the bound, or when the holder goes), never held
// for the sending worker's own consumers; and the error-channel loop that routes through them
// delivers every message routed before it stopped, in order, and nothing after.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "actask/deferred_wakes.hpp"
#include "actask/task_runner.hpp"
#include "probe.hpp"

namespace {

using namespace actask_test;
using actask::wakes::DeferredWakes;
namespace tr = actask::task_runner;

// A consumer waiting for one item of its own channel, on a context the test runs by hand.
struct Waiting {
  actask::batch::Sender<int> tx;
  std::shared_ptr<std::optional<int>> got = std::make_shared<std::optional<int>>();
};

// Starts a consumer on `runs_on` whose channel names `home` as its worker, and lets it wait.
Waiting waiting_consumer(boost::asio::io_context& runs_on, boost::asio::io_context* home) {
  auto [tx, rx] = actask::batch::channel<int>(8);
  rx.set_home(home);
  Waiting w{std::move(tx)};
  boost::asio::co_spawn(
      runs_on,
      [](actask::batch::Receiver<int> rx, std::shared_ptr<std::optional<int>> got) -> boost::asio::awaitable<void> {
        if (auto v = co_await rx.recv()) *got = *v;
      }(std::move(rx), w.got),
      boost::asio::detached);
  runs_on.poll();  // it finds nothing and waits
  return w;
}

// Two hand-run workers, kept from running out of work.
struct Workers {
  boost::asio::io_context a, b;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_a{a.get_executor()},
      keep_b{b.get_executor()};
};

TEST(DeferredWakes, HeldUntilFlushThenOneStepPerWorkerWakesThemAll) {
  Workers w;
  std::vector<Waiting> on_a, on_b;
  for (int i = 0; i < 3; ++i) on_a.push_back(waiting_consumer(w.a, &w.a));
  for (int i = 0; i < 2; ++i) on_b.push_back(waiting_consumer(w.b, &w.b));
  DeferredWakes held;
  {
    DeferredWakes::Collect collect(held);
    int v = 0;
    for (auto& c : on_a) ASSERT_TRUE(c.tx.try_send(++v));
    for (auto& c : on_b) ASSERT_TRUE(c.tx.try_send(++v));
  }
  EXPECT_EQ(held.held(), 5u);
  // Nothing was handed to either worker: the consumers sleep on.
  EXPECT_EQ(w.a.poll(), 0u);
  EXPECT_EQ(w.b.poll(), 0u);
  for (auto& c : on_a) EXPECT_FALSE(*c.got);
  held.flush();
  EXPECT_EQ(held.held(), 0u);
  // One step per worker; once it ran, every consumer of that worker is ready and finds its item.
  EXPECT_EQ(w.a.poll_one(), 1u);
  for (auto& c : on_a) EXPECT_FALSE(*c.got);
  EXPECT_GE(w.a.poll(), on_a.size());
  EXPECT_EQ(w.b.poll_one(), 1u);
  EXPECT_GE(w.b.poll(), on_b.size());
  for (std::size_t i = 0; i < on_a.size(); ++i) EXPECT_EQ(*on_a[i].got, static_cast<int>(i) + 1);
  for (std::size_t i = 0; i < on_b.size(); ++i) EXPECT_EQ(*on_b[i].got, static_cast<int>(i + on_a.size()) + 1);
}

TEST(DeferredWakes, OnlyAnotherWorkersConsumerInsideAScopeIsHeld) {
  struct Case {
    const char* name;
    bool scope;
    int home;  // 0: the sending worker, 1: another one, -1: unknown
    std::size_t held;
  };
  const Case cases[] = {
      {"another worker, in a scope", true, 1, 1},
      {"the sending worker's own", true, 0, 0},
      {"unknown home", true, -1, 0},
      {"another worker, no scope", false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workers w;
    boost::asio::io_context* home = c.home == 0 ? &w.a : c.home == 1 ? &w.b : nullptr;
    auto consumer = waiting_consumer(w.b, home);
    DeferredWakes held;
    // The send runs on worker `a`.
    boost::asio::post(w.a, [&] {
      std::optional<DeferredWakes::Collect> collect;
      if (c.scope) collect.emplace(held);
      ASSERT_TRUE(consumer.tx.try_send(7));
    });
    w.a.poll();
    EXPECT_EQ(held.held(), c.held);
    held.flush();
    // Held or given at once, the wake-up reaches the consumer.
    w.a.poll();
    w.b.poll();
    EXPECT_EQ(*consumer.got, 7);
  }
}

TEST(DeferredWakes, TheBoundAndTheHoldersEndFlush) {
  Workers w;
  std::vector<Waiting> consumers;
  for (std::size_t i = 0; i <= DeferredWakes::kMaxHeld; ++i) consumers.push_back(waiting_consumer(w.b, &w.b));
  {
    DeferredWakes held;
    DeferredWakes::Collect collect(held);
    for (auto& c : consumers) ASSERT_TRUE(c.tx.try_send(1));
    // The wake-up past the bound flushed the ones before it.
    EXPECT_EQ(held.held(), 1u);
    EXPECT_EQ(w.b.poll_one(), 1u);
    EXPECT_GE(w.b.poll(), DeferredWakes::kMaxHeld);
  }
  // The last one went with the holder.
  EXPECT_EQ(w.b.poll_one(), 1u);
  w.b.poll();
  for (auto& c : consumers) EXPECT_EQ(*c.got, 1);
}

// A router on the error-channel loop: `handle_now` forwards each message to one of the sinks (on
// another worker) as the dealer manager routes node messages, or stops the router.
struct Route {
  int value;
  bool stop = false;
};

struct Router {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;
  using runner = tr::WithErrorChannel;
  std::shared_ptr<std::vector<actask::TaskSender<Probe>>> sinks;
  std::shared_ptr<std::optional<actask::TaskSender<Router>>> self;

  Result handle_now(Route r) const {
    if (r.stop) {
      (void)(*self)->stop();
      return {};
    }
    auto sent = (*sinks)[static_cast<std::size_t>(r.value) % sinks->size()].mailbox.send_as_copy(msgs::Note{r.value});
    if (!sent) return std::unexpected(Error(sent.error().display()));
    return {};
  }
};

// Routes 500 messages (more than `kMaxHeld`) queued before the router starts, so that its loop
// takes them as one batch; with `stop_in_batch`, a stop and 20 more messages follow them.
void route_one_batch(bool stop_in_batch) {
  auto& rt = test_runtime();
  boost::asio::io_context& sinks_worker = rt.context();
  boost::asio::io_context* router_worker = &rt.next_context();
  while (router_worker == &sinks_worker) router_worker = &rt.next_context();

  constexpr int kSinks = 7;
  constexpr int kRouted = 500;
  auto sinks = std::make_shared<std::vector<actask::TaskSender<Probe>>>();
  std::vector<std::shared_ptr<Seen>> seen;
  {
    runtime::Runtime::Home home(rt, sinks_worker);
    for (int i = 0; i < kSinks; ++i) {
      seen.push_back(std::make_shared<Seen>());
      sinks->push_back(spawn_probe(seen.back(), 16));
    }
  }
  struct StopSinks {
    std::vector<actask::TaskSender<Probe>> sinks;
    ~StopSinks() {
      for (auto& s : sinks)
        if (s.stop()) (void)run(s.status.wait_for_stopping());
    }
  } stop_sinks{*sinks};
  // Each sink handles one message first, so that every routed message finds it idle, waiting.
  for (int i = 0; i < kSinks; ++i) ASSERT_TRUE((*sinks)[static_cast<std::size_t>(i)].send(msgs::Note{10000 + i}));
  auto notes = [&](int i) {
    std::lock_guard lock(seen[static_cast<std::size_t>(i)]->mutex);
    return seen[static_cast<std::size_t>(i)]->notes;
  };
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < kSinks; ++i)
      if (notes(i).size() != 1) return false;
    return true;
  }));

  // Everything is queued before the router starts, so its loop takes it as one batch.
  auto channels = actask::task::TaskChannels<Router>::make(1024);
  auto self = std::make_shared<std::optional<actask::TaskSender<Router>>>(channels.sender);
  for (int v = 0; v < kRouted; ++v) ASSERT_TRUE(channels.sender.send(Route{v}));
  if (stop_in_batch) {
    ASSERT_TRUE(channels.sender.send(Route{0, true}));
    for (int v = kRouted; v < kRouted + 20; ++v) ASSERT_TRUE(channels.sender.send(Route{v}));  // never routed
  }
  auto watch = channels.sender.status;
  {
    runtime::Runtime::Home home(rt, *router_worker);
    actask::rt::spawn_task_future(rt, Router{sinks, self}, std::move(channels.receivers));
  }
  auto routed_count = [&] {
    std::size_t n = 0;
    for (int i = 0; i < kSinks; ++i) n += notes(i).size() - 1;
    return n;
  };
  // The wake-ups still held go when the router stops, or else before its loop waits.
  if (stop_in_batch) (void)run(watch.wait_for_stopping());
  ASSERT_TRUE(eventually([&] { return routed_count() == static_cast<std::size_t>(kRouted); }));
  if (!stop_in_batch) {
    ASSERT_TRUE((*self)->stop());
    (void)run(watch.wait_for_stopping());
  }
  self->reset();
  // Each sink got its share, in the order routed, and nothing from behind the stop.
  for (int i = 0; i < kSinks; ++i) {
    std::vector<int> expected{10000 + i};
    for (int v = i; v < kRouted; v += kSinks) expected.push_back(v);
    EXPECT_EQ(notes(i), expected) << "sink " << i;
  }
}

TEST(DeferredWakes, ARouterStoppedMidBatchDeliversWhatItRoutedInOrderAndNothingAfter) { route_one_batch(true); }

TEST(DeferredWakes, ARouterThatGoesOnWakesItsSinksBeforeItWaits) { route_one_batch(false); }

}  // namespace
