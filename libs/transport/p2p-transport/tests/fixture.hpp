// Shared pieces of the transport's tests: a runtime, parameters with a fresh task handle and inbound
// queue, and spawning a transport task.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "actask/rt.hpp"
#include "p2p_transport/p2p.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "testkit/eventually.hpp"

namespace p2p_transport::test {

using Inbound = runtime::mpsc::Receiver<ReceiveTransportMessage>;

// The parameters the client sets, with the channels of a task that is not spawned.
struct Draft {
  actask::task::TaskChannels<P2PTransport> channels = actask::task::TaskChannels<P2PTransport>::make(4000);
  std::optional<Inbound> inbound;
  P2PTransport::Params params;
  explicit Draft(std::size_t inbound_capacity = 4000) {
    auto [tx, rx] = runtime::mpsc::channel<ReceiveTransportMessage>(inbound_capacity);
    inbound = std::move(rx);
    params.transport_sender = std::move(tx);
    params.handler = channels.sender;
    params.bootnodes = std::vector<std::string>{};
    params.private_key = NodePrivateKey::seed("transport test node");
  }
};

// A running transport task.
struct Running {
  actask::TaskSender<P2PTransport> sender;
  Inbound inbound;
  p2p::PeerId peer;
  std::function<void()> forced_stop;  // P2PTransport::forced_stop
};

inline std::expected<Running, actask::GeneralError> spawn(runtime::Runtime& rt, P2PTransport::Params params,
                                                          std::size_t inbound_capacity = 4000,
                                                          TransportTuning tuning = {}) {
  auto [tx, rx] = runtime::mpsc::channel<ReceiveTransportMessage>(inbound_capacity);
  std::optional<p2p::PeerId> peer;
  std::function<void()> forced_stop;
  auto sender = actask::rt::try_spawn<P2PTransport>(
      rt, 4000, [&](actask::TaskSender<P2PTransport>& self) -> std::expected<P2PTransport, actask::GeneralError> {
        params.transport_sender = std::move(tx);
        params.handler = self;
        auto t = P2PTransport::make(std::move(params), rt.executor(), tuning);
        if (t) {
          peer = t->peer_id();
          forced_stop = t->forced_stop();
        }
        return t;
      });
  if (!sender) return std::unexpected(sender.error());
  return Running{std::move(*sender), std::move(rx), *peer, std::move(forced_stop)};
}

// State that a test's peers change on their threads while the test body waits for a condition on
// it: `State` derives from `Watched<State>` and holds the fields.
template <class State>
struct Watched {
  std::mutex mutex;
  std::condition_variable changed;

  // Whether `done(state)` held within `limit`.
  template <class F>
  bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return done(static_cast<const State&>(*this)); });
  }
  // Runs `f(state)` under the lock, wakes the waiters and returns what `f` returned.
  template <class F>
  auto update(F f) {
    std::unique_lock lock(mutex);
    if constexpr (std::is_void_v<std::invoke_result_t<F, State&>>) {
      f(static_cast<State&>(*this));
      lock.unlock();
      changed.notify_all();
    } else {
      auto r = f(static_cast<State&>(*this));
      lock.unlock();
      changed.notify_all();
      return r;
    }
  }
};

// Polls `done` for at most `limit` (these tests' default: a minute).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return testkit::eventually(limit, std::move(done));
}

// Whether the task's run is over: its mailbox closes only once its listeners and connections have
// closed, so its runtime may go then (a runtime that goes while a task ends keeps the task's
// network from closing, and its objects outlive the test).
inline bool run_is_over(const Running& t) { return t.sender.mailbox.is_closed(); }

// Stops the task and waits until its run is over.
inline bool stop_and_wait(Running& t) {
  (void)t.sender.stop();
  return eventually([&] { return run_is_over(t); });
}

// A port that was free a moment ago on 127.0.0.1.
inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

inline SendTransportMessage message_to(const p2p::PeerId& peer, std::vector<std::uint8_t> payload) {
  return SendTransportMessage::make(basic_types::PartyId(peer.bytes()), std::move(payload));
}

// Asks the transport on the runtime; the future holds its answer (or the mailbox's error as one).
inline std::future<SendResponse> ask_send(runtime::Runtime& rt, actask::TaskSender<P2PTransport> s,
                                          SendTransportMessage m) {
  auto promise = std::make_shared<std::promise<SendResponse>>();
  auto fut = promise->get_future();
  runtime::spawn_on(rt,
                    [](actask::TaskSender<P2PTransport> s, SendTransportMessage m,
                       std::shared_ptr<std::promise<SendResponse>> p) -> boost::asio::awaitable<void> {
                      auto r = co_await s.mailbox.try_ask(std::move(m));
                      p->set_value(r ? std::move(*r) : SendResponse(std::unexpected(r.error())));
                    }(std::move(s), std::move(m), promise))
      .detach();
  return fut;
}

}  // namespace p2p_transport::test
