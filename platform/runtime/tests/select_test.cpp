#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/deadline.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"
#include "test_support.hpp"

namespace {

using runtime::mpsc::channel;

TEST(Select, EarlierSourceWinsWhenBothAreReady) {
  runtime::test::RuntimeFixture f;
  auto [stop_tx, stop_rx] = channel<int>(4);
  auto [mail_tx, mail_rx] = channel<int>(4);
  (void)mail_tx.try_send(10);
  (void)stop_tx.try_send(1);
  auto r = f.run(runtime::select(stop_rx, mail_rx));
  ASSERT_EQ(r.index(), 0u);
  EXPECT_EQ(*std::get<0>(r), 1);
  // The mailbox item was not taken by the select that chose the stop channel.
  EXPECT_EQ(*mail_rx.try_receive(), 10);
}

TEST(Select, EndOfChannelIsAResult) {
  runtime::test::RuntimeFixture f;
  auto [a_tx, a_rx] = channel<int>(4);
  auto [b_tx, b_rx] = channel<int>(4);
  { auto drop = std::move(b_tx); }
  auto r = f.run(runtime::select(a_rx, b_rx));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_FALSE(std::get<1>(r).has_value());
}

TEST(Select, WakesWhenASourceBecomesReadyLater) {
  runtime::test::RuntimeFixture f;
  auto [a_tx, a_rx] = channel<int>(4);
  auto [b_tx, b_rx] = channel<int>(4);
  std::thread t([tx = std::move(b_tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // deliberately late: the select waits first
    (void)tx.try_send(5);
  });
  auto r = f.run(runtime::select(a_rx, b_rx));
  t.join();
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(*std::get<1>(r), 5);
}

// Abandoned waits lose nothing: a select that gives up after a very short deadline, many times
// over, while a producer keeps sending, still delivers every item exactly once and in order.
TEST(Select, SelectThatTimesOutNeverLosesAnItem) {
  runtime::test::RuntimeFixture f;
  constexpr int kItems = 2000;
  auto got = f.run([]() -> boost::asio::awaitable<std::vector<int>> {
    auto [tx, rx] = channel<int>(16);
    auto [other_tx, other_rx] = channel<int>(1);
    auto producer = runtime::spawn([](runtime::mpsc::Sender<int> tx) -> boost::asio::awaitable<void> {
      for (int i = 0; i < kItems;) {
        if (tx.try_send(i)) {
          ++i;
        } else if (!co_await tx.wait_for_room()) {
          co_return;
        }
      }
    }(std::move(tx)));
    std::vector<int> out;
    int timeouts = 0;
    while (out.size() < static_cast<std::size_t>(kItems)) {
      runtime::Deadline soon(co_await boost::asio::this_coro::executor, std::chrono::microseconds(20));
      auto r = co_await runtime::select(rx, other_rx, soon);
      if (r.index() == 0 && std::get<0>(r)) out.push_back(*std::get<0>(r));
      if (r.index() == 2) ++timeouts;
    }
    (void)co_await std::move(producer).join();
    co_return out;
  }());
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

// A task cancelled while it waits in a select takes nothing with it.
TEST(Select, CancelledWaiterLeavesItemsInPlace) {
  runtime::test::RuntimeFixture f;
  auto [tx, rx] = channel<int>(4);
  auto [stop_tx, stop_rx] = channel<int>(4);
  auto [started_tx, started_rx] = runtime::oneshot::channel<int>();
  runtime::test::DropSignal ended;
  {
    auto waiter = runtime::spawn_on(
        f.rt,
        [](runtime::mpsc::Receiver<int>& a, runtime::mpsc::Receiver<int>& b, runtime::oneshot::Sender<int> started,
           std::shared_ptr<void> /*ended: dropped with the frame*/) -> boost::asio::awaitable<void> {
          (void)started.send(1);
          (void)co_await runtime::select(a, b);
        }(stop_rx, rx, std::move(started_tx), ended.take()));
    (void)f.run(started_rx.recv());
  }  // cancelled here
  // Once the cancelled task has ended, send: the item must still be there afterwards.
  ASSERT_TRUE(ended.wait());
  ASSERT_TRUE(tx.try_send(7));
  auto r = f.run(runtime::select(stop_rx, rx));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(*std::get<1>(r), 7);
}

}  // namespace
