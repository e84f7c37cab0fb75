// Each connection runs on a strand of its own. On a pool of four threads: requests fanned out from
// several threads reach every peer and come back to the right caller, and a connection that closes
// while its exchanges wait answers each of them with an error, not silence. Connections given
// contexts of their own run there, socket included: they need nothing of the swarm's context. A
// request handler is asked on the swarm's strand, or where its stream is served if its protocol says
// so. A socket and the last copy of its executor released on two threads are released in order. A
// stream is opened on its connection's strand, at once when asked there.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "p2p/tcp.hpp"
#include "testkit/eventually.hpp"

namespace connection_strands_test {
namespace {

using namespace p2p;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Pool {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  Pool() {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Pool() {
    work.reset();
    for (auto& t : threads) t.join();
  }
};

template <class T>
std::future<std::optional<T>> start(const asio::any_io_executor& ex, Task<T> task) {
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  return asio::co_spawn(ex, wrapped(std::move(task)), asio::use_future);
}

// Counts the requests a responder's handler was asked; a test thread can wait for a count.
class Arrivals {
 public:
  void note() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool wait_for_at_least(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Echoes each request, after `delay`.
struct Responder {
  Arrivals arrivals;
  Swarm swarm;
  request_response::RequestResponse rr;
  Responder(asio::io_context& io, std::chrono::milliseconds delay)
      : swarm(io.get_executor(), identity::Keypair::generate()),
        rr(swarm, request_response::transport_message_config(),
           [this, ex = swarm.executor(), delay](const PeerId&, Bytes req) -> Task<Result<Bytes>> {
             arrivals.note();
             if (delay.count() > 0) {
               asio::steady_timer t(ex, delay);
               co_await t.async_wait(asio::use_awaitable);
             }
             co_return req;
           }) {}
};

Bytes tagged(int tag) { return Bytes(1000, static_cast<std::uint8_t>(tag)); }

TEST(ConnectionStrands, FanOutFromManyThreadsAndClosingConnectionsAnswerEveryRequest) {
  Pool pool;
  constexpr int kPeers = 4;
  constexpr int kSlow = 1;  // holds its answers back, then drops the connection
  std::vector<std::unique_ptr<Responder>> peers;
  for (int i = 0; i < kPeers; ++i) peers.push_back(std::make_unique<Responder>(pool.io, i == kSlow ? 2000ms : 0ms));
  Swarm sender(pool.io.get_executor(), identity::Keypair::generate());
  request_response::RequestResponse client(sender, request_response::transport_message_config());
  std::vector<PeerId> ids;
  for (auto& p : peers) {
    auto addr = p->swarm.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    ASSERT_TRUE(addr) << addr.error().display();
    const Multiaddr to = addr->with(multiaddr_component::P2p{p->swarm.local_peer_id()});
    auto dialed = start(pool.io.get_executor(), sender.dial(to)).get();
    ASSERT_TRUE(dialed && *dialed);
    ids.push_back(**dialed);
  }

  // Four threads each fan 30 requests out over the three quick peers at once.
  std::atomic<int> echoed = 0;
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&, t] {
      std::vector<std::pair<Bytes, std::future<std::optional<Result<Bytes>>>>> waiting;
      for (int i = 0; i < 30; ++i) {
        const int peer = std::array{0, 2, 3}[i % 3];
        Bytes body = tagged(t * 30 + i);
        waiting.emplace_back(body, start(pool.io.get_executor(), client.send_request(ids[peer], body)));
      }
      for (auto& [body, f] : waiting) {
        if (f.wait_for(20s) != std::future_status::ready) continue;
        auto r = f.get();
        if (r && *r && **r == body) ++echoed;
      }
    });
  for (auto& u : users) u.join();
  EXPECT_EQ(echoed, 120);

  // Requests to the slow peer wait for its answers when it drops the connection; the others go on.
  std::vector<std::future<std::optional<Result<Bytes>>>> to_slow, to_quick;
  for (int i = 0; i < 5; ++i)
    to_slow.push_back(start(pool.io.get_executor(), client.send_request(ids[kSlow], tagged(i))));
  for (int i = 0; i < 9; ++i)
    to_quick.push_back(start(pool.io.get_executor(), client.send_request(ids[std::array{0, 2, 3}[i % 3]], tagged(i))));
  // The slow peer drops the connection once all five wait in its handler.
  ASSERT_TRUE(peers[kSlow]->arrivals.wait_for_at_least(5, 20s)) << "the requests did not reach the slow peer";
  peers[kSlow]->swarm.disconnect(sender.local_peer_id());
  for (auto& f : to_slow) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << "a request on a closed connection got no answer";
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r) << "answered although the connection closed first";
  }
  int quick = 0;
  for (auto& f : to_quick) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    auto r = f.get();
    quick += r && *r;
  }
  EXPECT_EQ(quick, 9);
  EXPECT_TRUE(testkit::eventually(20s, [&] { return !sender.is_connected(ids[kSlow]); }))
      << "the sender kept the connection that the slow peer dropped";
  auto after = start(pool.io.get_executor(), client.send_request(ids[kSlow], tagged(1))).get();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

// A connection's socket carries a copy of the swarm's executor and goes on the connection's strand,
// while the swarm's coroutines drop their copies on other threads: whichever goes last frees the
// executor, ordered after the other thread's release (ThreadSanitizer checks that it sees the order).
TEST(ConnectionStrands, ASocketAndItsExecutorsLastCopyReleasedOnTwoThreadsAreOrdered) {
  asio::io_context io;
  // As the swarm makes it: a strand over a type-erased executor, too large to be held without a count.
  asio::any_io_executor swarm_ex = asio::make_strand(asio::any_io_executor(io.get_executor()));
  auto socket = std::make_unique<tcp::TcpStream>(asio::ip::tcp::socket(swarm_ex));
  asio::any_io_executor coroutine_copy = swarm_ex;
  swarm_ex = {};
  // Only the executor's own reference count orders the two releases: the flag is relaxed.
  std::atomic<bool> socket_gone = false;
  std::thread connection([&] {
    socket.reset();
    socket_gone.store(true, std::memory_order_relaxed);
  });
  std::thread swarm([&] {
    while (!socket_gone.load(std::memory_order_relaxed)) std::this_thread::yield();
    coroutine_copy = {};
  });
  connection.join();
  swarm.join();
  EXPECT_FALSE(socket);
  EXPECT_FALSE(coroutine_copy);
}

// A context run by one thread of its own.
struct Worker {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~Worker() {
    work.reset();
    thread.join();
  }
};

// Keeps a worker's one thread busy, so that nothing else runs on its context, until released.
class HoldUp {
 public:
  explicit HoldUp(Worker& w) : release_(std::make_shared<std::promise<void>>()) {
    std::promise<void> held;
    auto started = held.get_future();
    asio::post(w.io, [release = release_, held = std::move(held)]() mutable {
      held.set_value();
      release->get_future().wait();
    });
    started.wait();
  }
  ~HoldUp() { release(); }
  HoldUp(const HoldUp&) = delete;
  HoldUp& operator=(const HoldUp&) = delete;
  void release() {
    if (std::exchange(released_, true)) return;
    release_->set_value();
  }

 private:
  std::shared_ptr<std::promise<void>> release_;
  bool released_ = false;
};

asio::execution_context* context_of(const asio::any_io_executor& ex) {
  return &asio::query(ex, asio::execution::context);
}

TEST(ConnectionStrands, ConnectionsRunOnTheContextsTheyAreGiven) {
  Worker home, first, second, peers_home;
  std::array<Worker*, 2> spread{&first, &second};
  SwarmConfig config;
  config.connection_executors = [&spread, next = std::size_t{0}]() mutable {
    return asio::any_io_executor(spread[next++ % spread.size()]->io.get_executor());
  };
  Swarm sender(home.io.get_executor(), identity::Keypair::generate(), config);
  request_response::RequestResponse client(sender, request_response::transport_message_config());
  std::vector<std::unique_ptr<Responder>> peers;
  std::vector<PeerId> ids;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<Responder>(peers_home.io, 0ms));
    auto addr = peers.back()->swarm.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
    ASSERT_TRUE(addr) << addr.error().display();
    auto dialed = start(home.io.get_executor(),
                        sender.dial(addr->with(multiaddr_component::P2p{peers.back()->swarm.local_peer_id()})))
                      .get();
    ASSERT_TRUE(dialed && *dialed);
    ids.push_back(**dialed);
  }
  // In turn on the two contexts given.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto ex = sender.connection_executor(ids[i]);
    ASSERT_TRUE(ex);
    EXPECT_EQ(context_of(*ex), static_cast<asio::execution_context*>(&spread[i % 2]->io)) << "connection " << i;
  }

  // The swarm's own context is held up while requests of every size go out from another: their
  // connections read and write on their own contexts. A socket left on the swarm's context would
  // wait for it, and these requests would time out.
  HoldUp held(home);
  std::vector<std::pair<Bytes, std::future<std::optional<Result<Bytes>>>>> waiting;
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (const std::size_t size : {std::size_t(1), std::size_t(1000), std::size_t(300'000)}) {
      Bytes body(size, static_cast<std::uint8_t>(i));
      waiting.emplace_back(body, start(peers_home.io.get_executor(), client.send_request(ids[i], body)));
    }
  int echoed = 0;
  for (auto& [body, f] : waiting) {
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready) << "a request got no answer";
    auto r = f.get();
    ASSERT_TRUE(r);
    ASSERT_TRUE(*r) << (*r).error().display();
    echoed += **r == body;
  }
  EXPECT_EQ(echoed, 12);
  held.release();

  // Closing from either side still ends the connection on the swarm's side.
  peers[0]->swarm.disconnect(sender.local_peer_id());
  EXPECT_TRUE(testkit::eventually(20s, [&] { return !sender.is_connected(ids[0]); }))
      << "the sender kept the connection that its peer closed";
  sender.close();
  for (auto& p : peers) p->swarm.close();
}

// Records the context each request is answered on, and echoes it.
request_response::Handler recording(std::atomic<asio::execution_context*>* seen) {
  return [seen](const PeerId&, Bytes req) -> Task<Result<Bytes>> {
    const auto ex = co_await asio::this_coro::executor;
    seen->store(context_of(ex));
    co_return req;
  };
}

TEST(ConnectionStrands, AHandlerIsAskedOnTheSwarmsStrandUnlessItsProtocolSaysWhereTheStreamIs) {
  Worker home, connections, sender_home;
  SwarmConfig config;
  config.connection_executors = [&connections] { return asio::any_io_executor(connections.io.get_executor()); };
  Swarm listener(home.io.get_executor(), identity::Keypair::generate(), config);
  auto here_config = request_response::transport_message_config();
  here_config.protocol = "/transport-message-here/1";
  here_config.handler_on_connection = true;
  std::atomic<asio::execution_context*> on_swarm{nullptr}, on_connection{nullptr};
  request_response::RequestResponse swarm_side(listener, request_response::transport_message_config(),
                                               recording(&on_swarm));
  request_response::RequestResponse connection_side(listener, here_config, recording(&on_connection));

  Swarm sender(sender_home.io.get_executor(), identity::Keypair::generate());
  request_response::RequestResponse to_swarm_side(sender, request_response::transport_message_config());
  request_response::RequestResponse to_connection_side(sender, here_config);
  auto addr = listener.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
  ASSERT_TRUE(addr) << addr.error().display();
  auto dialed =
      start(sender_home.io.get_executor(), sender.dial(addr->with(multiaddr_component::P2p{listener.local_peer_id()})))
          .get();
  ASSERT_TRUE(dialed && *dialed);
  const PeerId peer = **dialed;

  for (auto* rr : {&to_swarm_side, &to_connection_side}) {
    auto r = start(sender_home.io.get_executor(), rr->send_request(peer, Bytes{7})).get();
    ASSERT_TRUE(r && *r) << (r ? (*r).error().display() : "no answer");
    EXPECT_EQ(**r, Bytes{7});
  }
  EXPECT_EQ(on_swarm.load(), static_cast<asio::execution_context*>(&home.io));
  EXPECT_EQ(on_connection.load(), static_cast<asio::execution_context*>(&connections.io));

  // With the listener's own context held up, the handler asked where the stream is still answers.
  HoldUp held(home);
  auto answer = start(sender_home.io.get_executor(), to_connection_side.send_request(peer, Bytes{8}));
  const bool in_time = answer.wait_for(20s) == std::future_status::ready;
  held.release();
  ASSERT_TRUE(in_time) << "the handler waited for the swarm's context";
  auto r = answer.get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, Bytes{8});
  sender.close();
  listener.close();
}

// A stream opened without a protocol is opened on its connection's strand: asked from elsewhere it
// waits while that strand is busy; asked on the strand, it is opened at once, ahead of what is
// already queued there.
TEST(ConnectionStrands, AStreamIsOpenedOnItsConnectionsStrandAndAtOnceWhenAskedThere) {
  Worker listener_home, sender_home, connections;
  Swarm listener(listener_home.io.get_executor(), identity::Keypair::generate());
  SwarmConfig config;
  config.connection_executors = [&connections] { return asio::any_io_executor(connections.io.get_executor()); };
  Swarm sender(sender_home.io.get_executor(), identity::Keypair::generate(), config);
  auto addr = listener.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
  ASSERT_TRUE(addr) << addr.error().display();
  auto dialed =
      start(sender_home.io.get_executor(), sender.dial(addr->with(multiaddr_component::P2p{listener.local_peer_id()})))
          .get();
  ASSERT_TRUE(dialed && *dialed);
  const PeerId peer = **dialed;
  const auto strand = sender.connection_executor(peer);
  ASSERT_TRUE(strand);

  {
    SCOPED_TRACE("asked from the sender's own context");
    HoldUp held(connections);
    auto opened = start(sender_home.io.get_executor(), sender.open_unnegotiated_stream(peer));
    EXPECT_EQ(opened.wait_for(200ms), std::future_status::timeout) << "opened while its connection's strand was busy";
    held.release();
    ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
    auto s = opened.get();
    ASSERT_TRUE(s && *s) << (s ? (*s).error().display() : "no stream");
    (**s)->reset();
  }
  {
    SCOPED_TRACE("asked on the connection's strand");
    auto queued_ran = std::make_shared<std::atomic<bool>>(false);
    auto opened = start(*strand,
                        [](Swarm& sender, PeerId peer, asio::any_io_executor strand,
                           std::shared_ptr<std::atomic<bool>> queued_ran) -> Task<std::pair<bool, bool>> {
                          asio::post(strand, [queued_ran] { *queued_ran = true; });
                          auto s = co_await sender.open_unnegotiated_stream(peer);
                          const bool ok = s.has_value();
                          if (ok) (*s)->reset();
                          co_return std::pair{ok, queued_ran->load()};
                        }(sender, peer, *strand, queued_ran));
    ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
    auto r = opened.get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->first);
    EXPECT_FALSE(r->second) << "the stream waited for what was queued on its strand before it";
  }
  sender.close();
  listener.close();
}

}  // namespace
}  // namespace connection_strands_test
