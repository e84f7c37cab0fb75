// Delivery of received messages into the client's inbound queue, and their acknowledgements.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state.hpp"

namespace p2p_transport {

namespace asio = boost::asio;
using actask::GeneralError;

namespace {

// The acknowledgement of every message taken: the same bytes each time.
const codec::Bytes& ack_bytes() {
  static const codec::Bytes ack = codec::encode_ack(codec::MessageAck{});
  return ack;
}

// Answers what a delivery cannot do: a node's message stays unacknowledged, our own is refused.
void refuse(Delivery d, const std::string& why) {
  if (auto* reply = std::get_if<P2PTransport::SendReply>(&d.ack))
    std::move(*reply).send(std::unexpected(GeneralError(why)));
}

// The message is in the inbound queue: our own sender learns it, a node gets its acknowledgement.
void acknowledge(Delivery d) {
  if (auto* reply = std::get_if<P2PTransport::SendReply>(&d.ack)) {
    std::move(*reply).send(SendResponse{});
    return;
  }
  auto& [peer, channel] = std::get<0>(d.ack);
  if (std::move(channel).send(ack_bytes())) {
    if (log()->should_log(spdlog::level::debug)) log()->debug("Sent auto ack to peer {}", peer);
  } else {
    log()->warn("Failed to send auto ack to peer {}: {}", peer, codec::TransportValueResponse{}.display());
  }
}

std::string refusal(const std::string& failure) {
  return failure == kStopped ? failure : "failed to send to myself: " + failure;
}

asio::awaitable<void> delivery_loop(runtime::mpsc::Receiver<Delivery> rx, std::shared_ptr<DeliveryShared> shared) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto next = co_await rx.recv();
    if (!next) co_return;
    Delivery d = std::move(*next);
    for (;;) {
      auto r = shared->attempt(std::move(d.msg));
      if (r.delivered) {
        acknowledge(std::move(d));
        break;
      }
      if (!r.back) {
        refuse(std::move(d), refusal(r.failure));
        break;
      }
      d.msg = std::move(*r.back);
      // Wait for room, looking again now and then so that stopping is noticed.
      asio::steady_timer t(ex, std::chrono::milliseconds(20));
      co_await t.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace

DeliveryShared::DeliveryShared(InboundSender out, runtime::mpsc::Sender<Delivery> backlog)
    : out_(std::move(out)), backlog_(std::move(backlog)) {}

bool DeliveryShared::deliver(Delivery d) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    refuse(std::move(d), std::string(kStopped));
    return false;
  }
  // Nothing waits before it: straight into the inbound queue (its wake-up never runs in here).
  if (waiting_ == 0) {
    auto r = out_->try_send(std::move(d.msg));
    if (r) {
      lock.unlock();
      acknowledge(std::move(d));
      return true;
    }
    if (r.error().is_disconnected()) {
      lock.unlock();
      refuse(std::move(d), refusal(r.error().display()));
      return false;
    }
    d.msg = std::move(r.error().value);
  }
  auto r = backlog_->try_send(std::move(d));
  if (!r) {
    lock.unlock();
    refuse(std::move(r.error().value), "failed to send to myself: inbound queue is full");
    return false;
  }
  ++waiting_;
  return true;
}

DeliveryShared::Attempt DeliveryShared::attempt(ReceiveTransportMessage msg) {
  std::lock_guard lock(mutex_);
  Attempt a;
  if (stopping_) {
    a.failure = std::string(kStopped);
  } else if (auto r = out_->try_send(std::move(msg)); r) {
    a.delivered = true;
  } else if (r.error().is_disconnected()) {
    a.failure = r.error().display();
  } else {
    a.back = std::move(r.error().value);
    return a;
  }
  --waiting_;
  return a;
}

void DeliveryShared::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  // The backlog's end: the delivery task refuses what it still holds and ends. The inbound queue
  // no longer counts this transport among its senders.
  backlog_.reset();
  out_.reset();
}

void P2PTransport::State::make_delivery(InboundSender out, std::size_t capacity) {
  auto [tx, rx] = runtime::mpsc::channel<Delivery>(capacity);
  delivery = std::make_shared<DeliveryShared>(std::move(out), std::move(tx));
  backlog = std::move(rx);
}

bool P2PTransport::State::take_node_message(DeliveryShared& delivery, const PeerId& peer, core::SharedBytes payload,
                                            behaviour::ResponseChannel channel) {
  const bool debug = log()->should_log(spdlog::level::debug);
  if (debug) log()->debug("Received request from peer: {}", peer);
  auto msg = ReceiveTransportMessage::make(basic_types::PartyId(peer.bytes()), std::move(payload));
  if (debug) log()->debug("Constructed message: {}", msg.debug());
  if (delivery.deliver(Delivery{std::move(msg), std::pair{peer, std::move(channel)}})) return true;
  log()->warn("Inbound queue is backed up; message from peer {} is not acknowledged", peer);
  return false;
}

void start_delivery_loop(const asio::any_io_executor& ex, runtime::mpsc::Receiver<Delivery> backlog,
                         std::shared_ptr<DeliveryShared> shared) {
  asio::co_spawn(ex, delivery_loop(std::move(backlog), std::move(shared)), asio::detached);
}

void P2PTransport::State::start_delivery() {
  if (!backlog) return;
  start_delivery_loop(pool, std::move(*backlog), delivery);
  backlog.reset();
}

bool P2PTransport::State::deliver(Delivery d) {
  start_delivery();
  return delivery->deliver(std::move(d));
}

}  // namespace p2p_transport
