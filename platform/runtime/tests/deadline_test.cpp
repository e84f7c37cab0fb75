// The deadline's expiry action in the shape request handlers use it: an action holding shared
// state, in a coroutine on a task's strand, with the deadline gone before or after the expiry.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/deadline.hpp"
#include "runtime/signal.hpp"
#include "runtime/spawn.hpp"
#include "test_support.hpp"

namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Counts the copies of a closure's capture that are built and destroyed. Plain pointers, so that
// a miscompiled double destruction shows in the count and touches nothing else.
struct Counted {
  std::atomic<int>* built;
  std::atomic<int>* destroyed;
  Counted(std::atomic<int>* b, std::atomic<int>* d) : built(b), destroyed(d) { ++*built; }
  Counted(const Counted& o) : built(o.built), destroyed(o.destroyed) { ++*built; }
  Counted(Counted&& o) noexcept : built(o.built), destroyed(o.destroyed) { ++*built; }
  Counted& operator=(const Counted&) = delete;
  ~Counted() { ++*destroyed; }
};

// What a request handler shares with its deadline's action.
struct Slot {
  std::mutex mutex;
  bool closed = false;
  bool answered = false;
  runtime::Signal signal;
};

// One handler: waits for an answer or the deadline, whichever comes first. The executor is named
// before the deadline is built, so that no temporary of the action shares a full expression with a
// `co_await` (see deadline.hpp).
awaitable<bool> handle(std::shared_ptr<Slot> slot, std::chrono::steady_clock::duration limit) {
  auto ex = co_await boost::asio::this_coro::executor;
  runtime::Deadline deadline(ex, limit, [slot] {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->answered) return;
      slot->closed = true;
    }
    slot->signal.notify();
  });
  for (;;) {
    {
      std::lock_guard lock(slot->mutex);
      if (slot->answered) co_return true;
      if (slot->closed) co_return false;
    }
    co_await slot->signal.wait();
  }
}

// Many handlers on the runtime's threads, answered from outside just around their deadlines: each
// ends once, and every copy of the shared state the actions held is released (a double run or a
// double destruction of an action shows as a wrong count, or under ASan).
TEST(Deadline, ActionsOfManyHandlersRunAtMostOnceAndReleaseTheirState) {
  std::vector<std::shared_ptr<Slot>> slots;
  std::optional<runtime::test::RuntimeFixture> runtime_here(std::in_place);
  auto& f = *runtime_here;
  std::vector<runtime::JoinHandle<bool>> handlers;
  for (int i = 0; i < 200; ++i) {
    slots.push_back(std::make_shared<Slot>());
    handlers.push_back(runtime::spawn_on(f.rt, handle(slots.back(), std::chrono::microseconds(i % 7 * 50))));
  }
  for (std::size_t i = 0; i < slots.size(); i += 2) {
    {
      std::lock_guard lock(slots[i]->mutex);
      if (!slots[i]->closed) slots[i]->answered = true;
    }
    slots[i]->signal.notify();
  }
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    auto r = f.run(std::move(handlers[i]).join());
    ASSERT_TRUE(r);
    std::lock_guard lock(slots[i]->mutex);
    EXPECT_EQ(*r, slots[i]->answered);
    EXPECT_NE(slots[i]->answered, slots[i]->closed);
  }
  handlers.clear();
  // A destroyed deadline's cancelled timer completion still holds the action until the runtime's
  // threads get to it; the runtime's end runs or destroys all of them.
  runtime_here.reset();
  for (auto& s : slots) EXPECT_EQ(s.use_count(), 1);
}

// An action may destroy its own deadline (the owner drops it on expiry): it runs once and its
// captures are released exactly once.
TEST(Deadline, ActionMayDestroyItsOwnDeadline) {
  std::atomic<int> built{0}, destroyed{0};
  boost::asio::io_context io;
  std::optional<runtime::Deadline> d;
  int ran = 0;
  d.emplace(io.get_executor(), 1ms, [&, c = Counted(&built, &destroyed)] {
    ++ran;
    d.reset();
  });
  io.run_for(500ms);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(d.has_value());
  EXPECT_EQ(built.load(), destroyed.load());
}

// GCC 12 destroys a temporary closure twice when it is built in the same full expression as a
// `co_await`: `Deadline d(co_await this_coro::executor, limit, [state] {...})` releases `state`
// once too often. The deadline is not involved: the same happens with any constructor. Naming the
// executor first is the shape the handlers use.
awaitable<void> build_beside_co_await(std::atomic<int>* built, std::atomic<int>* destroyed) {
  runtime::Deadline d(co_await boost::asio::this_coro::executor, 1h, [c = Counted(built, destroyed)] {});
}

awaitable<void> build_after_co_await(std::atomic<int>* built, std::atomic<int>* destroyed) {
  auto ex = co_await boost::asio::this_coro::executor;
  runtime::Deadline d(ex, 1h, [c = Counted(built, destroyed)] {});
}

TEST(Deadline, ActionBuiltInACoroutineIsDestroyedOnce) {
  auto count = [](auto body) {
    std::atomic<int> built{0}, destroyed{0};
    {
      runtime::test::RuntimeFixture f;
      f.run(body(&built, &destroyed));
    }  // the runtime's end runs or destroys what was still pending: every destruction has happened
    return std::pair{built.load(), destroyed.load()};
  };
  auto after = count(build_after_co_await);
  EXPECT_EQ(after.first, after.second);
  auto beside = count(build_beside_co_await);
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
  if (beside.second == beside.first + 1)
    GTEST_SKIP() << "this compiler destroys a closure built beside a co_await twice (" << beside.first << " built, "
                 << beside.second << " destroyed): never write that shape";
#endif
  EXPECT_EQ(beside.first, beside.second);
}

}  // namespace
