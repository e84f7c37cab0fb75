// Delivery of nodes' messages into the inbound queue: a message is taken and acknowledged at once
// when nothing waits before it, waits in the backlog when the queue is full, and never overtakes
// one that waits; a full backlog and a stopped transport refuse, leaving the message unacknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "p2p_transport/codec.hpp"
#include "runtime/runtime.hpp"
#include "state.hpp"

namespace delivery_test {

using namespace p2p_transport;
using namespace std::chrono_literals;
using behaviour::ResponseChannel;

// One node message numbered `n` (its one payload byte), and the slot its acknowledgement lands in.
struct Sent {
  std::shared_ptr<ResponseChannel::Slot> slot = std::make_shared<ResponseChannel::Slot>();
  bool acknowledged() const {
    std::lock_guard lock(slot->mutex);
    return slot->value.has_value();
  }
  bool dropped() const {
    std::lock_guard lock(slot->mutex);
    return slot->closed && !slot->value;
  }
};

const p2p::PeerId& node() {
  static const p2p::PeerId peer = p2p::PeerId::random();
  return peer;
}

Delivery message(std::uint8_t n, const Sent& sent) {
  return Delivery{ReceiveTransportMessage::make(basic_types::PartyId(node().bytes()), std::vector<std::uint8_t>{n}),
                  std::pair{node(), ResponseChannel(sent.slot)}};
}

// The inbound queue holds little, so that a few messages fill it; the backlog holds `backlog_size`.
struct Queues {
  explicit Queues(std::size_t backlog_size)
      : inbound(runtime::mpsc::channel<ReceiveTransportMessage>(1)),
        backlog(runtime::mpsc::channel<Delivery>(backlog_size)),
        shared(std::make_shared<DeliveryShared>(inbound.first, std::move(backlog.first))) {}
  std::pair<InboundSender, runtime::mpsc::Receiver<ReceiveTransportMessage>> inbound;
  std::pair<runtime::mpsc::Sender<Delivery>, runtime::mpsc::Receiver<Delivery>> backlog;
  std::shared_ptr<DeliveryShared> shared;
};

std::optional<std::uint8_t> next_inbound(runtime::mpsc::Receiver<ReceiveTransportMessage>& rx) {
  for (int i = 0; i < 500; ++i) {
    if (auto m = rx.try_receive()) return std::move(m->payload).take().at(0);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(Delivery, TakenAndAcknowledgedAtOnceWhenNothingWaits) {
  Queues q(4);
  Sent first;
  // No delivery task runs: the message goes in where it is handed over.
  ASSERT_TRUE(q.shared->deliver(message(1, first)));
  EXPECT_TRUE(first.acknowledged());
  std::lock_guard lock(first.slot->mutex);
  EXPECT_EQ(*first.slot->value, codec::encode_ack(codec::MessageAck{}));
  auto got = q.inbound.second.try_receive();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, std::vector<std::uint8_t>{1});
}

TEST(Delivery, LaterMessagesNeverOvertakeOnesWaitingForRoom) {
  runtime::Runtime rt(2);
  Queues q(32);
  start_delivery_loop(rt.executor(), std::move(q.backlog.second), q.shared);
  std::vector<Sent> sent(12);
  // Nobody reads: the queue fills, and the rest waits in the backlog, unacknowledged.
  for (std::uint8_t n = 0; n < 6; ++n) ASSERT_TRUE(q.shared->deliver(message(n, sent[n])));
  EXPECT_FALSE(sent[5].acknowledged());
  // Room for one: a message handed over now still goes after those waiting.
  auto first = next_inbound(q.inbound.second);
  ASSERT_EQ(first, 0);
  for (std::uint8_t n = 6; n < 12; ++n) ASSERT_TRUE(q.shared->deliver(message(n, sent[n])));
  for (std::uint8_t n = 1; n < 12; ++n) ASSERT_EQ(next_inbound(q.inbound.second), n);
  for (std::uint8_t n = 0; n < 12; ++n) EXPECT_TRUE(sent[n].acknowledged()) << int(n);
  // Once the backlog has drained, a message goes straight in again.
  Sent after;
  ASSERT_TRUE(q.shared->deliver(message(12, after)));
  EXPECT_TRUE(after.acknowledged());
  EXPECT_EQ(std::move(q.inbound.second.try_receive()->payload).take().at(0), 12);
  q.shared->stop();
}

TEST(Delivery, RefusedWhenTheBacklogIsFull) {
  Queues q(4);  // no delivery task: the backlog only fills
  std::vector<Sent> sent(20);
  std::size_t taken = 0;
  for (std::uint8_t n = 0; n < 20; ++n) taken += q.shared->deliver(message(n, sent[n]));
  EXPECT_LT(taken, 20u);
  EXPECT_TRUE(sent[19].dropped());
}

TEST(Delivery, RefusedOnceStoppedThoughThereIsRoom) {
  Queues q(4);
  Sent before;
  ASSERT_TRUE(q.shared->deliver(message(1, before)));
  ASSERT_TRUE(q.inbound.second.try_receive());
  q.shared->stop();
  Sent late;
  EXPECT_FALSE(q.shared->deliver(message(2, late)));
  EXPECT_TRUE(late.dropped());
  EXPECT_FALSE(q.inbound.second.try_receive());
}

}  // namespace delivery_test
