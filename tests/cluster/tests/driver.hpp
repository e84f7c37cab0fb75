// A stand-in client for the cluster's tests: a peer of our own stack that dials the nodes, sends
// them wire messages as "/transport-message/1" requests and collects the messages they send back.
// It holds none of the client's operation logic: each test spells out the messages of its round.
// Every wait is bounded.
#pragma once

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "p2p/kad/kademlia.hpp"
#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "runtime/runtime.hpp"
#include "user_keypair/user_keypair.hpp"

namespace test_cluster::test {

namespace asio = boost::asio;
namespace rr = p2p::request_response;
using cvm_runtime::messages::TransportMessage;
using namespace std::chrono_literals;

struct Received {
  p2p::PeerId from;
  TransportMessage message;
};

class Driver {
 public:
  Driver()
      : runtime_(std::make_unique<runtime::Runtime>(1)),
        swarm_(std::make_unique<p2p::Swarm>(runtime_->executor(), p2p::identity::Keypair::generate())) {
    on_strand([this]() -> p2p::Task<void> {
      transport_ = std::make_unique<rr::RequestResponse>(
          *swarm_, rr::transport_message_config(),
          [this](const p2p::PeerId& peer, rr::Bytes b) -> p2p::Task<p2p::Result<rr::Bytes>> {
            auto m = cvm_runtime::codec::decode<TransportMessage>(b);
            {
              std::lock_guard lock(mutex_);
              if (m) {
                inbox_.push_back({peer, std::move(*m)});
              } else {
                ++undecodable_;
              }
            }
            cv_.notify_all();
            if (holding_acknowledgements_) {
              asio::steady_timer held(swarm_->executor(), 1min);
              boost::system::error_code ignored;
              co_await held.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            co_return rr::Bytes{0x00};
          });
      discover_ = std::make_unique<rr::RequestResponse>(*swarm_, rr::discover_message_config());
      kad_ = std::make_unique<p2p::kad::Kademlia>(*swarm_);
      co_return;
    });
  }
  ~Driver() {
    on_strand([this]() -> p2p::Task<void> {
      kad_.reset();
      transport_.reset();
      discover_.reset();
      swarm_->close();
      co_return;
    });
    // The swarm goes on the runtime, after its posted close ran.
    asio::co_spawn(
        runtime_->executor(),
        [this]() -> p2p::Task<void> {
          swarm_.reset();
          co_return;
        },
        asio::use_future)
        .get();
    runtime_.reset();
  }

  const p2p::PeerId& peer_id() const { return swarm_->local_peer_id(); }

  p2p::Result<p2p::PeerId> dial(const p2p::Multiaddr& address) {
    std::promise<p2p::Result<p2p::PeerId>> done;
    auto result = done.get_future();
    asio::co_spawn(
        swarm_->executor(), [&]() -> p2p::Task<void> { done.set_value(co_await swarm_->dial(address)); },
        asio::detached);
    return result.get();
  }

  // Sends one message and waits for the node's acknowledgement.
  p2p::Result<rr::Bytes> send(const p2p::PeerId& to, const TransportMessage& message) {
    auto bytes = cvm_runtime::codec::encode(message);
    if (!bytes) return p2p::fail(p2p::ErrorKind::Other, bytes.error().display());
    return asio::co_spawn(swarm_->executor(), transport_->send_request(to, std::move(*bytes)), asio::use_future).get();
  }

  p2p::Result<rr::Bytes> discover(const p2p::PeerId& to, const std::string& key) {
    return asio::co_spawn(swarm_->executor(), discover_->send_request(to, rr::Bytes(key.begin(), key.end())),
                          asio::use_future)
        .get();
  }

  p2p::Result<p2p::kad::ProvidersResult> providers(const p2p::PeerId& bootnode, const p2p::Multiaddr& address,
                                                   const std::string& key) {
    return asio::co_spawn(
               swarm_->executor(),
               [&]() -> p2p::Task<p2p::Result<p2p::kad::ProvidersResult>> {
                 kad_->add_address(bootnode, address.without_peer_id());
                 co_return co_await kad_->get_providers(rr::Bytes(key.begin(), key.end()));
               },
               asio::use_future)
        .get();
  }

  // The next message that satisfies `pred`, waiting at most `timeout`; messages that do not
  // satisfy it stay queued.
  template <class Pred>
  std::optional<Received> next(Pred pred, std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    std::optional<Received> out;
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
        if (pred(*it)) {
          out = std::move(*it);
          inbox_.erase(it);
          return true;
        }
      }
      return false;
    });
    return out;
  }
  // From now on every message is received but acknowledged only after a minute: its sender
  // stays waiting for the acknowledgement.
  void hold_acknowledgements() { holding_acknowledgements_ = true; }
  std::size_t undecodable() {
    std::lock_guard lock(mutex_);
    return undecodable_;
  }

 private:
  template <class F>
  void on_strand(F f) {
    asio::co_spawn(swarm_->executor(), std::move(f), asio::use_future).get();
  }

  std::unique_ptr<runtime::Runtime> runtime_;
  std::unique_ptr<p2p::Swarm> swarm_;
  std::unique_ptr<rr::RequestResponse> transport_;
  std::unique_ptr<rr::RequestResponse> discover_;
  std::unique_ptr<p2p::kad::Kademlia> kad_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Received> inbox_;
  std::size_t undecodable_ = 0;
  std::atomic<bool> holding_acknowledgements_ = false;
};

}  // namespace test_cluster::test
