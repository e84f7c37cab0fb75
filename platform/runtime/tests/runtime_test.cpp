#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/cores.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace {

using boost::asio::awaitable;
using std::chrono::milliseconds;

// The threads a task ran on: before its first suspension and after each of `sleeps` short sleeps.
awaitable<std::vector<std::thread::id>> threads_of_a_task(int sleeps) {
  std::vector<std::thread::id> seen{std::this_thread::get_id()};
  for (int i = 0; i < sleeps; ++i) {
    co_await runtime::sleep(milliseconds(1));
    seen.push_back(std::this_thread::get_id());
  }
  co_return seen;
}

awaitable<boost::asio::io_context*> context_of_this_task() {
  auto ex = co_await boost::asio::this_coro::executor;
  co_return &static_cast<boost::asio::io_context&>(boost::asio::query(ex, boost::asio::execution::context));
}

TEST(Runtime, TasksSpawnedFromOutsideGoToTheWorkersInTurnAndStayThere) {
  runtime::Runtime rt(3);
  std::vector<runtime::JoinHandle<std::vector<std::thread::id>>> handles;
  for (int i = 0; i < 6; ++i) handles.push_back(runtime::spawn_on(rt, threads_of_a_task(5)));
  std::map<std::thread::id, int> tasks_per_thread;
  for (auto& h : handles) {
    auto seen = runtime::block_on(rt, std::move(h).join());
    ASSERT_TRUE(seen && *seen);
    const auto& ids = **seen;
    EXPECT_EQ(std::set(ids.begin(), ids.end()).size(), 1u) << "a task moved to another worker";
    EXPECT_NE(ids.front(), std::this_thread::get_id());
    ++tasks_per_thread[ids.front()];
  }
  EXPECT_EQ(tasks_per_thread.size(), 3u);
  for (const auto& [thread, tasks] : tasks_per_thread) EXPECT_EQ(tasks, 2);
}

TEST(Runtime, TasksSpawnedUnderAHomeGoToItsWorkerAndInTurnAgainAfterIt) {
  runtime::Runtime rt(3);
  auto contexts_of = [&rt](int tasks) {
    std::vector<runtime::JoinHandle<boost::asio::io_context*>> handles;
    for (int i = 0; i < tasks; ++i) handles.push_back(runtime::spawn_on(rt, context_of_this_task()));
    return handles;
  };
  std::vector<runtime::JoinHandle<boost::asio::io_context*>> homed, after;
  boost::asio::io_context* home_context = nullptr;
  {
    runtime::Runtime::Home home(rt);
    home_context = &home.context();
    homed = contexts_of(4);
    {
      runtime::Runtime::Home nested(rt);  // the same runtime: the same worker
      EXPECT_EQ(&nested.context(), home_context);
    }
    auto more = contexts_of(2);
    for (auto& h : more) homed.push_back(std::move(h));
  }
  after = contexts_of(3);
  for (auto& h : homed) EXPECT_EQ(*runtime::block_on(rt, std::move(h).join()).value(), home_context);
  std::set<boost::asio::io_context*> spread;
  for (auto& h : after) spread.insert(*runtime::block_on(rt, std::move(h).join()).value());
  EXPECT_EQ(spread.size(), 3u);
}

TEST(Runtime, AHomeOnAGivenWorkerJoinsItsTasksAndRefusesAForeignContext) {
  runtime::Runtime rt(3);
  // Where a group of tasks went first; a later home on that context puts new tasks beside them.
  boost::asio::io_context* first = nullptr;
  {
    runtime::Runtime::Home home(rt);
    first = &home.context();
  }
  (void)rt.context_for_task();  // the turn moves on: a plain home would now pick another worker
  {
    runtime::Runtime::Home again(rt, *first);
    EXPECT_EQ(&again.context(), first);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runtime::block_on(rt, context_of_this_task()).value(), first);
  }
  boost::asio::io_context foreign;
  runtime::Runtime::Home elsewhere(rt, foreign);
  EXPECT_NE(&elsewhere.context(), &foreign);
  auto ran_on = runtime::block_on(rt, context_of_this_task());
  ASSERT_TRUE(ran_on);
  EXPECT_EQ(*ran_on, &elsewhere.context()) << "a task went to a context no worker runs";
}

TEST(Runtime, TaskSpawnedFromAWorkerRunsOnThatWorker) {
  runtime::Runtime rt(4);
  auto r = runtime::block_on(rt, []() -> awaitable<std::pair<std::thread::id, std::vector<std::thread::id>>> {
    const auto parent = std::this_thread::get_id();
    std::vector<std::thread::id> children;
    for (int i = 0; i < 4; ++i) {
      auto seen = co_await runtime::spawn(threads_of_a_task(3)).join();
      if (seen) children.insert(children.end(), seen->begin(), seen->end());
    }
    co_return std::pair{parent, children};
  }());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->second.size(), 16u);
  for (const auto& id : r->second) EXPECT_EQ(id, r->first);
}

// A task left waiting on one worker holds a timer of another worker, with a wait on it; the runtime is destroyed with
// both still pending, for each of the two workers as the holder's. Unless every worker's pending
// work is destroyed while all workers' contexts still exist, the timer is released after its
// context in one of the two orders (AddressSanitizer reports it).
TEST(Runtime, DestroyedWithPendingWorkHoldingAnotherWorkersTimer) {
  for (int holder = 0; holder < 2; ++holder) {
    SCOPED_TRACE("holding task on worker " + std::to_string(holder));
    auto rt = std::make_unique<runtime::Runtime>(2);
    // Two probes learn the workers' contexts (spawned from outside, tasks go to the workers in
    // turn; each wait below starts two tasks, so the next two go to worker 0 and 1 again).
    auto probe0 = runtime::spawn_on(*rt, context_of_this_task());
    auto probe1 = runtime::spawn_on(*rt, context_of_this_task());
    boost::asio::io_context* contexts[2] = {*runtime::block_on(*rt, std::move(probe0).join()).value(),
                                            *runtime::block_on(*rt, std::move(probe1).join()).value()};
    ASSERT_NE(contexts[0], contexts[1]);
    std::vector<runtime::oneshot::Receiver<boost::asio::io_context*>> started;
    for (int i = 0; i < 2; ++i) {
      auto [tx, rx] = runtime::oneshot::channel<boost::asio::io_context*>();
      started.push_back(std::move(rx));
      auto held = i == holder ? std::make_shared<boost::asio::steady_timer>(*contexts[1 - i]) : nullptr;
      runtime::spawn_on(*rt,
                        [](std::shared_ptr<boost::asio::steady_timer> held,
                           runtime::oneshot::Sender<boost::asio::io_context*> tx) -> awaitable<void> {
                          auto here = co_await context_of_this_task();
                          boost::asio::steady_timer own(*here, std::chrono::hours(1));
                          if (held) {
                            held->expires_after(std::chrono::hours(1));
                            held->async_wait([](boost::system::error_code) {});
                          }
                          (void)tx.send(here);
                          co_await own.async_wait(boost::asio::use_awaitable);
                        }(std::move(held), std::move(tx)))
          .detach();
    }
    for (int i = 0; i < 2; ++i) {
      auto here = runtime::block_on(*rt, started[i].recv());
      ASSERT_TRUE(here && *here);
      EXPECT_EQ(**here, contexts[i]);
    }
    rt.reset();
  }
}

// A stopped runtime keeps its contexts: a task of another runtime may still wake a waiter parked on
// one of its strands (the waiter's executor is then used), and the woken work stays queued, unrun,
// until the runtime is destroyed. Had stopping freed the contexts, the wake-up would touch freed
// memory (AddressSanitizer reports it).
TEST(Runtime, AStoppedRuntimeKeepsWhatOtherThreadsStillHoldOfIt) {
  auto waiting = std::make_unique<runtime::Runtime>(1);
  runtime::Runtime other(1);
  auto [wake, woken] = runtime::oneshot::channel<int>();
  auto [parked_tx, parked] = runtime::oneshot::channel<bool>();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto strand = boost::asio::make_strand(waiting->context());
    boost::asio::co_spawn(
        strand,
        [](runtime::oneshot::Receiver<int> woken, runtime::oneshot::Sender<bool> parked,
           std::shared_ptr<std::atomic<bool>> ran) -> awaitable<void> {
          (void)parked.send(true);
          (void)co_await woken.recv();
          ran->store(true);
        }(std::move(woken), std::move(parked_tx), ran),
        boost::asio::detached);
    auto is_parked = runtime::block_on(other, parked.recv());
    ASSERT_TRUE(is_parked && *is_parked);
    // The strand runs one handler at a time: this one runs once the task has parked in `recv`.
    std::promise<void> behind;
    boost::asio::post(strand, [&behind] { behind.set_value(); });
    behind.get_future().wait();
  }  // the test's own strand handle goes before the runtime does

  waiting->stop();
  waiting->stop();  // again: nothing more happens
  auto sent = runtime::block_on(
      other, [](runtime::oneshot::Sender<int> wake) -> awaitable<bool> { co_return wake.send(1); }(std::move(wake)));
  ASSERT_TRUE(sent.has_value());
  EXPECT_TRUE(*sent);
  EXPECT_FALSE(ran->load());
  waiting.reset();  // destroys the queued wake-up and the parked task with it
  EXPECT_FALSE(ran->load());
}

}  // namespace

namespace usable_cores_test {

// What `nproc` (which counts the CPU affinity it inherits) says for the calling thread.
std::size_t nproc() {
  std::FILE* p = ::popen("nproc", "r");
  if (p == nullptr) return 0;
  unsigned long n = 0;
  if (std::fscanf(p, "%lu", &n) != 1) n = 0;
  ::pclose(p);
  return n;
}

// A process held to a few cores (a container's cpuset, `taskset`) sizes its runtimes to those, not
// to the machine: the count follows the affinity as `nproc` reads it, for one core, two and all.
TEST(UsableCores, FollowTheAffinityAsNprocCountsIt) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) cores.push_back(c);
  for (const std::size_t wanted : {std::size_t{1}, std::size_t{2}, cores.size()}) {
    if (wanted > cores.size()) continue;
    SCOPED_TRACE(wanted);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < wanted; ++i) CPU_SET(cores[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    const std::size_t ours = runtime::usable_cores();
    const std::size_t theirs = nproc();
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ours, wanted);
    EXPECT_EQ(ours, theirs);
  }
}

}  // namespace usable_cores_test
