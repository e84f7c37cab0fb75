// Stopping a swarm while requests are in flight to a peer that takes them and never answers: every
// caller is woken with an error, and once the runtime is gone nothing of the exchanges is left (no
// coroutine frame, stream or session kept alive by a wait that nobody would ever end).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "p2p/request_response.hpp"
#include "p2p/swarm.hpp"
#include "runtime/runtime.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace p2p {
namespace {

using namespace std::chrono_literals;
using request_response::Bytes;
using request_response::RequestResponse;

// Runs `task` on `ex` and waits for its result on this thread.
template <class T>
T run_blocking(const asio::any_io_executor& ex, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  // co_spawn hands back a default-constructible value: the result travels in an optional.
  auto body = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  asio::co_spawn(ex, body(std::move(task)), [&done](const std::exception_ptr& e, std::optional<T> value) {
    if (e)
      done.set_exception(e);
    else
      done.set_value(std::move(*value));
  });
  return result.get();
}

Task<bool> stop(Swarm& swarm) {
  co_await swarm.stop();
  co_return true;
}

// Stops the swarm and looks at once, on the same thread, whether a connection to `peer` is still
// offered for new streams.
Task<bool> stop_and_look(Swarm& swarm, PeerId peer) {
  co_await swarm.stop();
  co_return swarm.connection_executor(peer).has_value();
}

// What the silent peer took and what the callers got back.
struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t arrived = 0;
  std::vector<Result<Bytes>> answers;

  template <class F>
  bool wait_until(F done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return done(*this); });
  }
  void update(const std::function<void(Outcomes&)>& f) {
    {
      std::lock_guard lock(mutex);
      f(*this);
    }
    changed.notify_all();
  }
};

// Takes every request and answers none of them (its wait ends only with the runtime).
request_response::Handler silent_handler(std::shared_ptr<Outcomes> out) {
  return [out](const PeerId&, Bytes) -> Task<Result<Bytes>> {
    out->update([](Outcomes& o) { ++o.arrived; });
    asio::steady_timer never(co_await asio::this_coro::executor, 1h);
    boost::system::error_code ec;
    co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return fail(ErrorKind::Other, "no answer");
  };
}

// One caller: `frames` is held for as long as its coroutine exists.
Task<void> call(Task<Result<Bytes>> exchange, std::shared_ptr<Outcomes> out, std::shared_ptr<const int> frames) {
  (void)frames;
  auto r = co_await std::move(exchange);
  out->update([&](Outcomes& o) { o.answers.push_back(std::move(r)); });
}

TEST(SwarmStop, RequestsInFlightEndWithAnErrorAndLeaveNothingBehind) {
  constexpr std::size_t kRequests = 24;
  // Either the callers run to their end before the runtime goes, or the runtime goes as soon as the
  // swarms have stopped (as a client's owner may do): in both, nothing of the exchanges stays.
  // With several workers the client's connections run on another worker than its swarm, as a
  // node's do when it spreads them: the stop's steps then hand work from one worker to another.
  // A second stop may run at the same time (an owner forcing it beside the run's own): each returns
  // once every connection has closed.
  struct Case {
    bool callers_finish;
    std::size_t workers;
    bool two_stops = false;
  };
  for (const auto [callers_finish, workers, two_stops] :
       {Case{true, 3}, Case{false, 3}, Case{false, 1}, Case{true, 3, true}, Case{false, 3, true}}) {
    SCOPED_TRACE(std::string(callers_finish ? "callers finish" : "runtime goes at once") + ", " +
                 std::to_string(workers) + " workers" + (two_stops ? ", two stops at once" : ""));
    auto rt = std::make_unique<runtime::Runtime>(workers);
    SwarmConfig client_config;
    if (workers > 1) {
      auto* elsewhere = &rt->context_for_task();
      while (elsewhere == &rt->context()) elsewhere = &rt->context_for_task();
      client_config.connection_executors = [ex = elsewhere->get_executor()] { return asio::any_io_executor(ex); };
    }
    auto out = std::make_shared<Outcomes>();
    auto frames = std::make_shared<const int>(0);
    {
      auto config = request_response::transport_message_config();
      config.request_timeout = 60s;
      Swarm silent(rt->executor(), identity::Keypair::generate());
      Swarm client(rt->executor(), identity::Keypair::generate(), client_config);
      const RequestResponse silent_rr(silent, config, silent_handler(out));
      const RequestResponse client_rr(client, config);
      auto bound = silent.listen(*Multiaddr::parse("/ip4/127.0.0.1/tcp/0"));
      ASSERT_TRUE(bound) << bound.error().display();
      const auto peer = silent.local_peer_id();
      auto dialled = run_blocking(rt->executor(), client.dial(bound->with(multiaddr_component::P2p{peer})));
      ASSERT_TRUE(dialled) << dialled.error().display();

      // Small requests leave with their stream's opening; large ones negotiate their stream first.
      for (std::size_t i = 0; i < kRequests; ++i) {
        const Bytes request(i % 4 == 0 ? 6000 : 16, static_cast<std::uint8_t>(i + 1));
        asio::co_spawn(rt->executor(), call(client_rr.send_request(peer, request), out, frames), asio::detached);
      }
      ASSERT_TRUE(out->wait_until([](const Outcomes& o) { return o.arrived == kRequests; }))
          << "the silent peer took " << out->arrived << " of " << kRequests << " requests";

      // The other stop runs on another worker than the swarm's.
      std::promise<bool> other;
      if (two_stops) {
        auto* elsewhere = &rt->context_for_task();
        while (elsewhere == &rt->context()) elsewhere = &rt->context_for_task();
        asio::co_spawn(elsewhere->get_executor(), stop_and_look(client, peer),
                       [&other](const std::exception_ptr&, bool open) { other.set_value(open); });
      }
      EXPECT_FALSE(run_blocking(rt->executor(), stop_and_look(client, peer)))
          << "a connection was still open when the stop returned";
      if (two_stops) {
        EXPECT_FALSE(other.get_future().get()) << "a connection was still open when the other stop returned";
      }
      if (callers_finish) {
        ASSERT_TRUE(out->wait_until([](const Outcomes& o) { return o.answers.size() == kRequests; }))
            << out->answers.size() << " of " << kRequests << " callers were woken";
        for (const auto& a : out->answers) {
          ASSERT_FALSE(a) << "a request to a silent peer got an answer";
          EXPECT_EQ(a.error().kind(), ErrorKind::Closed) << a.error().display();
          EXPECT_NE(a.error().display().find("connection closed locally"), std::string::npos) << a.error().display();
        }
        // A request asked for after the stop finds no connection.
        auto late = run_blocking(rt->executor(), client_rr.send_request(peer, Bytes{1}));
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().kind(), ErrorKind::Closed);
        EXPECT_NE(late.error().display().find("no connection to "), std::string::npos) << late.error().display();
      }
      run_blocking(rt->executor(), stop(silent));
    }
    rt.reset();
    EXPECT_EQ(frames.use_count(), 1) << frames.use_count() - 1 << " callers' coroutines outlived the runtime";
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory of the stopped swarms was left unreachable";
#endif
  }
}

}  // namespace
}  // namespace p2p
