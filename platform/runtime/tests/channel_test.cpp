#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/watch.hpp"
#include "test_support.hpp"

namespace {

using runtime::mpsc::channel;
using runtime::mpsc::SendErrorKind;
using runtime::mpsc::TryRecvError;

TEST(Mpsc, OneHandleGetsBufferPlusItsOwnSlot) {
  auto [tx, rx] = channel<int>(10);
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(tx.try_send(i)) << i;
  auto refused = tx.try_send(11);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SendErrorKind::Full);
  EXPECT_EQ(refused.error().value, 11);  // handed back, not lost
  EXPECT_EQ(refused.error().display(), "send failed because channel is full");

  // A second handle still has its own slot while the first is blocked.
  auto tx2 = tx;
  EXPECT_TRUE(tx2.try_send(100));
  EXPECT_FALSE(tx2.try_send(101));

  // Each take releases one blocked handle, the one blocked longest first.
  EXPECT_EQ(*rx.try_receive(), 0);
  EXPECT_TRUE(tx.try_send(11));
  EXPECT_FALSE(tx2.try_send(101));
  EXPECT_EQ(*rx.try_receive(), 1);
  EXPECT_TRUE(tx2.try_send(101));

  std::vector<int> got;
  while (auto v = rx.try_receive()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 11, 101}));
}

TEST(Mpsc, ClosedAndFullAreToldApart) {
  auto [tx, rx] = channel<std::string>(1);
  ASSERT_TRUE(tx.try_send("a"));
  ASSERT_TRUE(tx.try_send("b"));
  EXPECT_EQ(tx.try_send("c").error().kind, SendErrorKind::Full);
  rx.close();  // releases the blocked handle; queued items stay receivable
  auto r = tx.try_send("d");
  EXPECT_EQ(r.error().kind, SendErrorKind::Disconnected);
  EXPECT_EQ(r.error().display(), "send failed because receiver is gone");
  EXPECT_EQ(*rx.try_receive(), "a");
  EXPECT_EQ(*rx.try_receive(), "b");
  EXPECT_EQ(rx.try_receive().error(), TryRecvError::Disconnected);
}

TEST(Mpsc, DroppedReceiverDestroysQueuedItemsAndRefusesSends) {
  auto token = std::make_shared<int>(1);
  auto [tx, rx] = channel<std::shared_ptr<int>>(4);
  ASSERT_TRUE(tx.try_send(token));
  EXPECT_EQ(token.use_count(), 2);
  { auto gone = std::move(rx); }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(tx.try_send(token).error().kind, SendErrorKind::Disconnected);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Mpsc, EndsWhenLastSenderGoesAfterDrainingInOrder) {
  runtime::test::RuntimeFixture f;
  auto got = f.run([]() -> boost::asio::awaitable<std::vector<int>> {
    auto [tx, rx] = channel<int>(8);
    {
      auto tx2 = tx;
      (void)tx.try_send(1);
      (void)tx2.try_send(2);
      (void)tx.try_send(3);
      auto drop = std::move(tx);
    }
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    // Ended for good: later calls yield nothing too.
    if (!(co_await rx.recv())) out.push_back(-1);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, -1}));
}

TEST(Oneshot, ValueClosedAndRefusal) {
  runtime::test::RuntimeFixture f;
  {
    auto [tx, rx] = runtime::oneshot::channel<int>();
    ASSERT_TRUE(tx.send(7));
    auto r = f.run(rx.recv());
    EXPECT_EQ(*r, 7);
  }
  {
    auto [tx, rx] = runtime::oneshot::channel<int>();
    { auto drop = std::move(tx); }
    EXPECT_FALSE(f.run(rx.recv()).has_value());  // sender went without a value
  }
  {
    auto [tx, rx] = runtime::oneshot::channel<std::string>();
    { auto drop = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    auto r = tx.send("back");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "back");  // the value is handed back
  }
}

TEST(Oneshot, WaiterWokenFromAnotherThread) {
  runtime::test::RuntimeFixture f;
  auto [tx, rx] = runtime::oneshot::channel<int>();
  std::thread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // deliberately late: the receiver waits first
    (void)tx.send(42);
  });
  EXPECT_EQ(*f.run(rx.recv()), 42);
  t.join();
}

TEST(Watch, LatestValueChangesAndEnd) {
  runtime::test::RuntimeFixture f;
  auto [tx, rx] = runtime::watch::channel<int>(0);
  EXPECT_EQ(rx.read(), 0);
  auto copy = rx;  // has seen what rx had seen
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));  // only the latest is kept
  EXPECT_TRUE(f.run(copy.changed()).has_value());
  EXPECT_EQ(copy.read(), 2);
  EXPECT_TRUE(rx.has_changed());
  { auto drop = std::move(tx); }
  // An unseen value is reported before the end.
  EXPECT_TRUE(f.run(rx.changed()).has_value());
  EXPECT_FALSE(f.run(rx.changed()).has_value());
  EXPECT_FALSE(f.run(copy.changed()).has_value());
}

TEST(Watch, PublishFailsWithoutReceivers) {
  auto [tx, rx] = runtime::watch::channel<int>(0);
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx.send(3).has_value());
  auto sub = tx.subscribe();
  EXPECT_TRUE(tx.send(4).has_value());
  EXPECT_EQ(sub.read(), 4);
}

}  // namespace
