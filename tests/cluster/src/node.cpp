#include "node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sodium.h>

#include "cvm_runtime/codec/codec.hpp"
#include "p2p/varint.hpp"

namespace test_cluster {

namespace asio = boost::asio;
namespace rr = p2p::request_response;

PartyId party_of(const PeerId& peer) { return PartyId(peer.bytes()); }

namespace {
// How often an honest node sends a refused message, and the pause before each new attempt (times
// the attempts made so far).
constexpr std::size_t kSendAttempts = 6;
constexpr std::chrono::milliseconds kResendStep{100};

rr::Config with_timeout(rr::Config c, std::chrono::milliseconds t) {
  c.request_timeout = t;
  return c;
}
// The node's identity seed: the swarm and the node's own signing both need the key pair, and a
// key pair is not copied. Set before each node is built, on the thread that builds it.
struct Seed {
  std::array<std::uint8_t, 32> bytes{};
  static Seed& get() {
    thread_local Seed seed;
    return seed;
  }
  void draw() { randombytes_buf(bytes.data(), bytes.size()); }
  p2p::identity::Keypair pair() const { return p2p::identity::Keypair::from_secret(bytes); }
  void wipe() { sodium_memzero(bytes.data(), bytes.size()); }
};
// The acknowledgement of every transport request: a MessageAck without error.
const rr::Bytes kAck{0x00};
}  // namespace

Node::Node(const asio::any_io_executor& ex, std::size_t index, Behaviour behaviour,
           std::shared_ptr<SharedState> shared_state)
    : shared(std::move(shared_state)),
      index_(index),
      behaviour_(behaviour),
      key_((Seed::get().draw(), Seed::get().pair())),
      peer_(PeerId::from_public_key(key_.public_key())),
      party_(party_of(peer_)),
      swarm_(ex, Seed::get().pair()) {
  Seed::get().wipe();
  identify_ = std::make_unique<p2p::identify::Identify>(
      swarm_, p2p::identify::Config{.agent_version = "corvane-test-cluster/0.1.0"});
  kad_ = std::make_unique<p2p::kad::Kademlia>(swarm_);
  const auto timeout = shared->config.request_timeout;
  // A request read before the node closed can reach its handler after the node is gone (the stream
  // outlives the node's swarm): the handlers ask the node's liveness, which they hold, first.
  transport_ = std::make_unique<rr::RequestResponse>(
      swarm_, with_timeout(rr::transport_message_config(), timeout),
      [this, alive = alive_](const PeerId& peer, rr::Bytes b) -> Task<p2p::Result<rr::Bytes>> {
        if (!*alive) co_return p2p::fail(p2p::ErrorKind::Closed, "node closed");
        co_return co_await on_transport(peer, std::move(b));
      });
  discover_ = std::make_unique<rr::RequestResponse>(
      swarm_, with_timeout(rr::discover_message_config(), timeout),
      [this, alive = alive_](const PeerId& peer, rr::Bytes b) -> Task<p2p::Result<rr::Bytes>> {
        if (!*alive) co_return p2p::fail(p2p::ErrorKind::Closed, "node closed");
        const std::string key(b.begin(), b.end());
        if (key != shared->descriptor_key) {
          shared->log->warn("node {}: requested value {} not present in discovery store", index_, key);
          co_return p2p::fail(p2p::ErrorKind::Other, "not present");
        }
        shared->log->debug("node {}: discovery response to {}", index_, peer.to_base58());
        if (behaviour_ == Behaviour::ForgedDescriptor) co_return shared->forged_descriptor;
        co_return shared->descriptor;
      });
  asio::co_spawn(swarm_.executor(), pump_events(), asio::detached);
}

Node::~Node() { close(); }

void Node::close() {
  if (!alive_->exchange(false)) return;
  for (auto* timer : late_timers_) timer->cancel();
  transport_.reset();
  discover_.reset();
  kad_.reset();
  identify_.reset();
  swarm_.close();
}

p2p::Result<p2p::Multiaddr> Node::listen(std::uint16_t port) {
  auto addr = p2p::Multiaddr::parse("/ip4/127.0.0.1/tcp/" + std::to_string(port));
  if (!addr) return std::unexpected(addr.error());
  auto bound = swarm_.listen(*addr);
  if (bound) address_ = *bound;
  return bound;
}

Task<void> Node::join(std::vector<std::pair<PeerId, p2p::Multiaddr>> others, std::string key) {
  for (const auto& [peer, addr] : others)
    if (peer != peer_) kad_->add_address(peer, addr);
  kad_->add_external_address(address_);
  // The local record is made first; the announcement to the others may fail without harm, since
  // every node provides the key itself.
  auto provided = co_await kad_->start_providing(rr::Bytes(key.begin(), key.end()));
  if (!provided) shared->log->debug("node {}: providing announced to no peer: {}", index_, provided.error().display());
}

// Passes the swarm's events to Identify and Kademlia, and the listen addresses that peers announce
// through Identify to Kademlia. It polls on a short timer instead of waiting in the queues, so that
// nothing of it is left waiting once the node is closed.
Task<void> Node::pump_events() {
  auto live = alive_;
  asio::steady_timer timer(swarm_.executor());
  while (*live) {
    while (auto e = swarm_.poll_event()) {
      identify_->on_swarm_event(*e);
      kad_->on_swarm_event(*e);
    }
    while (auto e = identify_->poll_event()) {
      if (auto* r = std::get_if<p2p::identify::event::Received>(&*e)) {
        const auto& p = r->info.protocols;
        if (std::find(p.begin(), p.end(), kad_->config().protocol) != p.end())
          for (const auto& a : r->info.listen_addresses) kad_->add_address(r->peer, a);
      }
    }
    while (kad_->poll_event()) {
    }
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Task<p2p::Result<rr::Bytes>> Node::on_transport(const PeerId& peer, rr::Bytes bytes) {
  shared->log->debug("node {}: request from {}", index_, peer.to_base58());
  asio::co_spawn(swarm_.executor(), handle(peer, std::move(bytes), InFlight(in_flight_)), asio::detached);
  co_return kAck;
}

Task<void> Node::handle(PeerId peer, rr::Bytes bytes, InFlight) {
  if (behaviour_ == Behaviour::FloodUnsolicited)
    asio::co_spawn(swarm_.executor(), flood_unsolicited(peer, InFlight(in_flight_)), asio::detached);
  auto message = cvm_runtime::codec::decode<msgs::TransportMessage>(bytes);
  if (!message) {
    shared->log->warn("node {}: undecodable message from {}: {}", index_, peer.to_base58(), message.error().display());
    co_return;
  }
  if (auto* c = message->get_if<"Coordination">()) {
    if (auto* q = c->message.get_if<"QuoteOperation">()) {
      co_await on_quote(peer, q->action_id, q->message);
      co_return;
    }
  } else if (auto* m = message->get_if<"Compute">()) {
    co_await on_compute_manager(peer, std::move(*m->message));
    co_return;
  } else if (auto* d = message->get_if<"Dealer">()) {
    // Reports to a computation that this node deals.
    auto* op = d->message.get_if<"Compute">();
    auto* result = op ? op->message.get_if<"ActionResult">() : nullptr;
    if (result) {
      shared->record_dealt_result(party_of(peer), std::move(result->message));
      co_return;
    }
  }
  shared->log->warn("node {}: message {} from {} is not one a client sends", index_, message->debug(),
                    peer.to_base58());
}

Task<bool> Node::send(PeerId to, msgs::TransportMessage message) {
  if (!*alive_) co_return false;
  auto bytes = cvm_runtime::codec::encode(message);
  if (!bytes) {
    shared->log->error("node {}: cannot encode {}: {}", index_, message.debug(), bytes.error().display());
    co_return false;
  }
  if (behaviour_ == Behaviour::OversizedFrame) {
    co_await send_oversized(to);
    co_return false;
  }
  // A receiver that is busy refuses a message without taking it (it resets the stream, or has no
  // room for another stream on the connection): such a message is sent again after a short pause, a
  // few times, as a node's transport does. A time-out is not resent: the receiver may have it.
  for (std::size_t attempt = 1;; ++attempt) {
    auto ack = co_await transport_->send_request(to, *bytes);
    if (ack) co_return true;
    const auto kind = ack.error().kind();
    const bool refused = kind == p2p::ErrorKind::Closed || kind == p2p::ErrorKind::Denied;
    if (!refused || behaviour_ != Behaviour::Honest || attempt >= kSendAttempts || !*alive_) {
      shared->log->warn("node {}: {} to {} not acknowledged: {}", index_, message.debug(), to.to_base58(),
                        ack.error().display());
      co_return false;
    }
    asio::steady_timer pause(swarm_.executor(), kResendStep * attempt);
    boost::system::error_code cancelled;
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    if (!*alive_) co_return false;
  }
}

Task<void> Node::answer(PeerId to, msgs::TransportMessage message) {
  if (behaviour_ == Behaviour::NeverAnswer) {
    shared->log->info("node {}: never answering {}", index_, message.debug());
    co_return;
  }
  if (behaviour_ == Behaviour::AnswerLate) {
    asio::steady_timer timer(swarm_.executor(), shared->config.late_delay);
    late_timers_.insert(&timer);
    boost::system::error_code cancelled;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    late_timers_.erase(&timer);
    if (!*alive_) co_return;
  }
  co_await send(std::move(to), std::move(message));
}

// A transport request whose announced length is one byte above the receiver's limit, followed by a
// few bytes: a receiver that honours its limit refuses it from the prefix alone.
Task<void> Node::send_oversized(PeerId to) {
  auto stream = co_await swarm_.open_stream(to, rr::transport_message_config().protocol);
  if (!stream) co_return;
  rr::Bytes frame;
  p2p::varint::append(frame, rr::transport_message_config().max_request_size + 1);
  frame.resize(frame.size() + 64, 0);
  co_await (*stream)->write(frame);
  co_await (*stream)->close_write();
  std::array<std::uint8_t, 16> sink{};
  co_await (*stream)->read_some(sink);
  (*stream)->reset();
}

}  // namespace test_cluster
