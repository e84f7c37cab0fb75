#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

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

// Items without state are kept as a count: the same script of sends, takes, closes and handle
// copies gives the same outcomes as on a channel of values, step by step.
TEST(Mpsc, ItemsWithoutStateFollowTheSameRulesAsValues) {
  struct Stop {};
  auto [stop_tx, stop_rx] = channel<Stop>(3);
  auto [int_tx, int_rx] = channel<int>(3);
  std::optional<runtime::mpsc::Sender<Stop>> stop_second;
  std::optional<runtime::mpsc::Sender<int>> int_second;
  // 's' send on the first handle, 'S' on the second, 'r' take, 'c' copy the first handle into the
  // second, 'd' drop the second, 'x' close.
  const std::string script = "ssssssrcSSrrSSSrsdrrrrrssrxsrrrr";
  int sent = 0;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char step = script[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " '" << step << "'");
    auto outcome = [](const auto& r) { return r ? -1 : static_cast<int>(r.error().kind); };
    if (step == 's') {
      EXPECT_EQ(outcome(stop_tx.try_send(Stop{})), outcome(int_tx.try_send(sent++)));
    } else if (step == 'S') {
      ASSERT_TRUE(stop_second && int_second);
      EXPECT_EQ(outcome(stop_second->try_send(Stop{})), outcome(int_second->try_send(sent++)));
    } else if (step == 'r') {
      auto a = stop_rx.try_receive();
      auto b = int_rx.try_receive();
      EXPECT_EQ(a.has_value(), b.has_value());
      if (!a && !b) {
        EXPECT_EQ(a.error(), b.error());
      }
      EXPECT_EQ(stop_rx.queued(), int_rx.queued());
    } else if (step == 'c') {
      stop_second.emplace(stop_tx);
      int_second.emplace(int_tx);
    } else if (step == 'd') {
      stop_second.reset();
      int_second.reset();
    } else if (step == 'x') {
      stop_rx.close();
      int_rx.close();
    }
  }
  EXPECT_EQ(stop_rx.try_receive().error(), TryRecvError::Disconnected);
}

TEST(Mpsc, ItemsWithoutStateEndAfterTheirCountWhenTheLastSenderGoes) {
  struct Stop {};
  runtime::test::RuntimeFixture f;
  auto taken = f.run([]() -> boost::asio::awaitable<int> {
    auto [tx, rx] = channel<Stop>(8);
    {
      auto tx2 = tx;
      (void)tx.try_send(Stop{});
      (void)tx2.try_send(Stop{});
      (void)tx.try_send(Stop{});
      auto drop = std::move(tx);
    }
    int n = 0;
    while (co_await rx.recv()) ++n;
    co_return n;
  }());
  EXPECT_EQ(taken, 3);
}

// A poll that found nothing lets the next polls skip the lock until something happens; every kind
// of event after it must still be seen by the very next poll, and the cross-thread case must see an
// event ordered before something the consumer saw elsewhere (here: a second channel's item).
TEST(Mpsc, EveryEventAfterAnEmptyPollIsSeenByTheNextPoll) {
  enum class Event { Item, CopyThenItem, LastSenderGone, ReceiverClosed };
  struct Case {
    const char* name;
    Event event;
    std::string expected;  // "item", "empty" or "ended"
  };
  const std::vector<Case> cases = {
      {"an item", Event::Item, "item"},
      {"an item from a new handle", Event::CopyThenItem, "item"},
      {"the last sender gone", Event::LastSenderGone, "ended"},
      {"the receiver closed", Event::ReceiverClosed, "ended"},
  };
  auto outcome = [](auto r) { return r ? std::string("item") : r.error() == TryRecvError::Empty ? "empty" : "ended"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = channel<int>(4);
    std::optional<runtime::mpsc::Sender<int>> sender(std::move(tx));
    ASSERT_EQ(outcome(rx.try_receive()), "empty");
    ASSERT_EQ(outcome(rx.try_receive()), "empty");  // the lock-free answer
    switch (c.event) {
      case Event::Item:
        ASSERT_TRUE(sender->try_send(1));
        break;
      case Event::CopyThenItem: {
        auto copy = *sender;
        ASSERT_TRUE(copy.try_send(1));
        break;
      }
      case Event::LastSenderGone:
        sender.reset();
        break;
      case Event::ReceiverClosed:
        rx.close();
        break;
    }
    EXPECT_EQ(outcome(rx.try_receive()), c.expected);
  }

  // A producer thread sends on `first`, then on `second`; whenever the consumer has taken the item
  // of `second`, the item of `first` is there too, however recently `first` was polled empty.
  for (int round = 0; round < 500; ++round) {
    auto [first_tx, first_rx] = channel<int>(1);
    auto [second_tx, second_rx] = channel<int>(1);
    ASSERT_EQ(outcome(first_rx.try_receive()), "empty");
    std::thread producer([&first_tx = first_tx, &second_tx = second_tx] {
      (void)first_tx.try_send(1);
      (void)second_tx.try_send(2);
    });
    bool first_taken = false;
    while (!second_rx.try_receive()) first_taken = first_taken || first_rx.try_receive().has_value();
    if (!first_taken) {
      EXPECT_EQ(outcome(first_rx.try_receive()), "item") << round;
    }
    producer.join();
  }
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

// A receiver has no wake-up of its own until it first waits: copies that were only read, waiting
// for the first time while another thread publishes, are woken; a receiver that waited and went
// leaves the others' wake-ups working.
TEST(Watch, ReceiversAreWokenOnTheirFirstWaitAndAfterOthersLeft) {
  using namespace boost::asio::experimental::awaitable_operators;
  runtime::test::RuntimeFixture f;
  auto [tx, rx] = runtime::watch::channel<int>(0);
  // Whether `r` saw a change within 5 s.
  const auto changed_soon = [](runtime::watch::Receiver<int>& r) -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(5));
    auto first = co_await (r.changed() || timer.async_wait(boost::asio::use_awaitable));
    co_return first.index() == 0 && std::get<0>(first).has_value();
  };
  // Publishes `value` from another thread, late enough for the receiver to be waiting by then.
  const auto publish_later = [&tx](int value) {
    return std::thread([&tx, value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)tx.send(value);
    });
  };
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    auto copy = rx;  // never waited
    (void)copy.read();
    {
      auto left = rx;  // waits once, then goes
      (void)left.read();
      auto publisher = publish_later(10 * round);
      EXPECT_TRUE(f.run(changed_soon(left)));
      publisher.join();
    }
    EXPECT_EQ(copy.read(), 10 * round);
    (void)rx.read();
    auto publisher = publish_later(10 * round + 1);
    EXPECT_TRUE(f.run(changed_soon(copy)));
    publisher.join();
    EXPECT_EQ(copy.read(), 10 * round + 1);
    (void)rx.read();
    publisher = publish_later(10 * round + 2);
    EXPECT_TRUE(f.run(changed_soon(rx)));
    publisher.join();
    EXPECT_EQ(rx.read(), 10 * round + 2);
  }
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
