// Send-to-handler throughput, ask round-trip latency and ping-pong latency of the actor framework,
// beside baselines doing the same work in the same run: a mutex + condition-variable queue between
// two threads, a bare Asio concurrent channel with a waiting `async_send`, bare Asio channels for
// the round trip and two threads passing a ball under a mutex. After the runs the program prints a
// table: path, ours, anchor, ratio and target.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "actask/rt.hpp"

namespace bench_msgs {
struct Tick {
  int value;
};
// `Response` matches the `Reply<int>` that the handler in `Counter` takes for this message, so an
// `ask` with an `Echo` yields an int.
struct Echo {
  using Response = int;
  int value;
};
// `left` counts the passes still to make. The promise sits behind a `shared_ptr` because
// `std::promise` cannot be copied; the pointer travels with the ball, and whichever player
// receives `left == 0` fulfils it.
struct Ball {
  long left;
  std::shared_ptr<std::promise<void>> done;
};
}  // namespace bench_msgs

namespace bench_players {
// Declared ahead because `Meet` names `Player` in its sender type while `Player` takes a `Meet` in
// a handler.
struct Player;
struct Meet {
  std::shared_ptr<actask::task_sender::MailboxSender<Player>> partner;
};
// One side of a ping-pong: hands the ball back to its partner until no hops are left.
struct Player {
  using Error = actask::GeneralError;
  // Null until a `Meet` has been handled. The `Ball` handler dereferences it whenever `left` is
  // not zero, so `Meet` has to be handled first.
  std::shared_ptr<actask::task_sender::MailboxSender<Player>> partner;
  boost::asio::awaitable<std::expected<void, Error>> handle(Meet m) {
    partner = std::move(m.partner);
    co_return std::expected<void, Error>{};
  }
  // A ball sent with `left = 2` is handled three times: 2 is passed on as 1, 1 as 0, and the
  // handler that sees 0 sets the promise. The message count is therefore one more than the
  // starting value.
  boost::asio::awaitable<std::expected<void, Error>> handle(bench_msgs::Ball b) {
    if (b.left == 0) {
      b.done->set_value();
    } else if (!partner->send(bench_msgs::Ball{b.left - 1, std::move(b.done)})) {
      co_return std::unexpected(Error("partner gone"));
    }
    co_return std::expected<void, Error>{};
  }
};
}  // namespace bench_players

namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

// Small enough that the loop index fits the `int` payload after the cast.
constexpr long kMessages = 1'000'000;
// One bound for the actor mailboxes, the bare channels and the mutex-guarded deque, so that
// producers meet backpressure at the same depth on each path.
constexpr std::size_t kCapacity = 4096;

// The runtime this benchmark program owns.
runtime::Runtime& bench_runtime() {
  // Built on first use and shared by the benchmarks that need it. The worker count is clamped to
  // 2..8: a reported 0 (unknown) gives 2, 4 stays 4 and 16 gives 8.
  static runtime::Runtime rt(std::max(2u, std::min(8u, std::thread::hardware_concurrency())));
  return rt;
}

// Best rate (items per second) and best p50 of each benchmark, for the summary.
std::mutex results_mutex;
std::map<std::string, double> rates;
std::map<std::string, double> p50s;
std::map<std::string, double> hops;  // best microseconds per hop
// Higher is better here, so the 0.0 that `operator[]` inserts for a new name is a harmless
// starting value for `max`.
void record_rate(const std::string& name, double rate) {
  std::lock_guard lock(results_mutex);
  rates[name] = std::max(rates[name], rate);
}
// Lower is better here, so a new name must be told apart with `find`: the 0.0 that `operator[]`
// would insert would beat every real time and stick.
void record_hop(const std::string& name, double us) {
  std::lock_guard lock(results_mutex);
  auto it = hops.find(name);
  if (it == hops.end() || us < it->second) hops[name] = us;
}
void record_p50(const std::string& name, double us) {
  std::lock_guard lock(results_mutex);
  auto it = p50s.find(name);
  if (it == p50s.end() || us < it->second) p50s[name] = us;
}

struct Counter {
  using Error = actask::GeneralError;
  // Not owned: it points at a local of the benchmark function, which therefore has to outlive the
  // handlers that use it.
  std::atomic<long>* handled;
  awaitable<std::expected<void, Error>> handle(bench_msgs::Tick) {
    // Relaxed is enough because the waiting thread needs only the count; no other data is
    // published through it.
    handled->fetch_add(1, std::memory_order_relaxed);
    co_return std::expected<void, Error>{};
  }
  // Answers through the reply handle and leaves `handled` alone, so the ask benchmark cannot use
  // that counter to follow progress.
  awaitable<std::expected<void, Error>> handle(bench_msgs::Echo e, actask::Reply<int> reply) {
    std::move(reply).send(e.value);
    co_return std::expected<void, Error>{};
  }
};

template <class F>
double timed(F&& f) {
  // The clock stops when the callable returns, so callers wait for the last item to be consumed
  // inside it. Otherwise only the sending side would be measured.
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One producer task on the runtime sends into the actor's mailbox, waiting for room when it is full;
// the actor's handler counts.
void BM_ActorSendToHandler(benchmark::State& state) {
  std::atomic<long> handled{0};
  auto sender = actask::rt::spawn<Counter>(bench_runtime(), kCapacity, [&](auto&) { return Counter{&handled}; });
  for (auto _ : state) {
    // Resetting is sound because the previous round did not end until all its `kMessages` ticks
    // were counted, so no late tick can leak into this one.
    handled = 0;
    const double secs = timed([&] {
      auto r =
          runtime::block_on(bench_runtime(), [](actask::task_sender::MailboxSender<Counter> mb) -> awaitable<void> {
            // The mailbox sender is a parameter, not a capture: parameters are kept in the
            // coroutine frame, while captures would tie the coroutine to the life of the closure
            // object.
            for (long i = 0; i < kMessages; ++i) (void)co_await mb.send_waiting(bench_msgs::Tick{static_cast<int>(i)});
          }(sender.mailbox));
      benchmark::DoNotOptimize(r);
      while (handled.load(std::memory_order_relaxed) < kMessages) std::this_thread::yield();
    });
    // Messages per second: a run of 0.25 s is recorded as 4,000,000.
    record_rate("actor send", kMessages / secs);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
  (void)sender.stop();
}

using BareChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

// Baseline 1: a producer coroutine with a waiting `async_send` into a concurrent channel, a consumer
// coroutine that counts.
void BM_BaselineAsioChannel(benchmark::State& state) {
  auto& rt = bench_runtime();
  for (auto _ : state) {
    // A new channel and counter for each round, so nothing buffered carries over.
    BareChannel ch(rt.context(), kCapacity);
    std::atomic<long> handled{0};
    const double secs = timed([&] {
      boost::asio::co_spawn(
          boost::asio::make_strand(rt.context()),
          [&]() -> awaitable<void> {
            for (;;) {
              // `as_tuple` delivers the error code as a value instead of throwing, so a closed or
              // cancelled channel leaves the loop through the `break` below.
              auto [ec, v] = co_await ch.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
              if (ec) break;
              benchmark::DoNotOptimize(v);
              // `fetch_add` returns the old value, hence the `+ 1`: the last message sees 999,999
              // and leaves. Without this exit the consumer would start another receive on a
              // channel that gets no more messages.
              if (handled.fetch_add(1, std::memory_order_relaxed) + 1 == kMessages) break;
            }
          },
          boost::asio::detached);
      auto r = runtime::block_on(rt, [](BareChannel& ch) -> awaitable<void> {
        // Once 4096 items are buffered, `async_send` suspends until the consumer makes room, so no
        // message is dropped.
        for (long i = 0; i < kMessages; ++i)
          co_await ch.async_send(boost::system::error_code{}, static_cast<int>(i), boost::asio::use_awaitable);
      }(ch));
      benchmark::DoNotOptimize(r);
      while (handled.load(std::memory_order_relaxed) < kMessages) std::this_thread::yield();
    });
    record_rate("asio channel", kMessages / secs);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Baseline 2: a bounded deque under a mutex with two condition variables, one producer thread and
// one consumer thread.
void BM_BaselineMutexQueue(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable not_empty, not_full;
    std::deque<int> q;
    // A plain `long` will do, since only the consumer thread touches it.
    long handled = 0;
    const double secs = timed([&] {
      std::thread consumer([&] {
        std::unique_lock lock(m);
        while (handled < kMessages) {
          not_empty.wait(lock, [&] { return !q.empty(); });
          // Drains everything present under one lock hold and then signals once, which is enough
          // because a single producer can be waiting. The outer loop ends only when all messages
          // are counted, so a wait always has more items to come.
          while (!q.empty()) {
            benchmark::DoNotOptimize(q.front());
            q.pop_front();
            ++handled;
          }
          not_full.notify_one();
        }
      });
      for (long i = 0; i < kMessages; ++i) {
        std::unique_lock lock(m);
        not_full.wait(lock, [&] { return q.size() < kCapacity; });
        q.push_back(static_cast<int>(i));
        // Unlocked before the notify so that the woken consumer does not run straight into a mutex
        // still held here.
        lock.unlock();
        not_empty.notify_one();
      }
      // Joining inside the timed section makes the time include consumption of the last item.
      consumer.join();
    });
    record_rate("mutex queue", kMessages / secs);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Sorts the caller's samples in place and picks by index: with 1000 samples, p50 is index 500 and
// p99 index 990. With no samples it returns before indexing and records nothing, so the summary
// leaves that row out.
void report_percentiles(benchmark::State& state, std::vector<double>& us, const std::string& name) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  record_p50(name, us[us.size() / 2]);
}

// `ask` from a task on the runtime to the actor and back, one at a time.
void BM_ActorAskRoundTrip(benchmark::State& state) {
  std::atomic<long> handled{0};
  auto sender = actask::rt::spawn<Counter>(bench_runtime(), kCapacity, [&](auto&) { return Counter{&handled}; });
  // Collects samples over all rounds of this call. The library may call the function several times
  // with different iteration counts; each call then reports its own percentiles, and `record_p50`
  // keeps the lowest median.
  std::vector<double> us;
  for (auto _ : state) {
    // A thousand asks share one `block_on`, so the cost of entering the runtime from this thread
    // falls outside the individual samples.
    auto r = runtime::block_on(bench_runtime(),
                               [](actask::TaskSender<Counter> s, std::vector<double>& us) -> awaitable<void> {
                                 for (int i = 0; i < 1000; ++i) {
                                   auto t0 = Clock::now();
                                   auto v = co_await s.ask(bench_msgs::Echo{i});
                                   us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                                   benchmark::DoNotOptimize(v);
                                 }
                               }(sender, us));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  report_percentiles(state, us, "actor ask");
  (void)sender.stop();
}

// Anchor: the same round trip over bare Asio channels (a request channel, a reply channel each).
void BM_BaselineAsioRoundTrip(benchmark::State& state) {
  auto& rt = bench_runtime();
  using ReplyChannel = BareChannel;
  using RequestChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int,
                                                                            std::shared_ptr<ReplyChannel>)>;
  RequestChannel requests(rt.context(), kCapacity);
  // One echo coroutine serves every round.
  boost::asio::co_spawn(
      boost::asio::make_strand(rt.context()),
      [&]() -> awaitable<void> {
        for (;;) {
          auto [ec, v, reply] = co_await requests.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
          if (ec) break;
          // Needs no waiting: each reply channel has room for one value and receives exactly one.
          reply->try_send(boost::system::error_code{}, v);
        }
      },
      boost::asio::detached);
  std::vector<double> us;
  for (auto _ : state) {
    auto r = runtime::block_on(
        rt, [](RequestChannel& req, boost::asio::io_context& ctx, std::vector<double>& us) -> awaitable<void> {
          for (int i = 0; i < 1000; ++i) {
            auto t0 = Clock::now();
            // Created after `t0`, so the allocation of a reply channel counts as part of each
            // round trip. The request carries a shared pointer to it, which keeps it alive for
            // whichever side finishes last.
            auto reply = std::make_shared<ReplyChannel>(ctx, 1);
            // Only one request is outstanding at a time, so the buffer has room and `try_send`
            // need not wait.
            req.try_send(boost::system::error_code{}, i, reply);
            auto [ec, v] = co_await reply->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            benchmark::DoNotOptimize(v);
          }
        }(requests, rt.context(), us));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  report_percentiles(state, us, "asio round trip");
  requests.close();
}

constexpr long kHops = 20'000;

// A ball passed back and forth between two tasks on the runtime: one mailbox post and one handler
// per hop, each hop crossing to the other task.
void BM_ActorPingPong(benchmark::State& state) {
  using bench_players::Player;
  auto a = actask::rt::spawn<Player>(bench_runtime(), kCapacity, [](auto&) { return Player{}; });
  // Both players must exist before they can be introduced. Each is then sent the other's mailbox,
  // ahead of the first ball.
  auto b = actask::rt::spawn<Player>(bench_runtime(), kCapacity, [](auto&) { return Player{}; });
  (void)a.send(bench_players::Meet{std::make_shared<actask::task_sender::MailboxSender<Player>>(b.mailbox)});
  (void)b.send(bench_players::Meet{std::make_shared<actask::task_sender::MailboxSender<Player>>(a.mailbox)});
  for (auto _ : state) {
    // A promise can be fulfilled only once, so each round needs its own. The future is taken
    // before `done` is moved into the ball.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const double secs = timed([&] {
      (void)a.send(bench_msgs::Ball{kHops, std::move(done)});
      finished.wait();
    });
    // Microseconds per hop: 0.01 s for 20,000 hops gives 0.5.
    record_hop("actor ping-pong", secs * 1e6 / kHops);
  }
  state.SetItemsProcessed(state.iterations() * kHops);
  (void)a.stop();
  (void)b.stop();
}

// Anchor: the same ball between two threads, under a mutex with one condition variable per side.
void BM_BaselineMutexPingPong(benchmark::State& state) {
  for (auto _ : state) {
    std::mutex m;
    std::condition_variable to_a, to_b;
    long left = kHops;
    // Says whose turn it is. Since the flag is kept under the mutex, a notify sent before the
    // other thread waits is not lost: the predicate is checked first.
    bool at_b = false;
    const double secs = timed([&] {
      std::thread other([&] {
        std::unique_lock lock(m);
        for (;;) {
          // Also wakes on `left <= 0`, so this thread can finish when no turn will come to it.
          // With 20,000 hops the two sides alternate and this one takes the last, from 1 to 0.
          to_b.wait(lock, [&] { return at_b || left <= 0; });
          if (left <= 0) return;
          --left;
          at_b = false;
          to_a.notify_one();
        }
      });
      {
        // The enclosing block releases the lock before `join`; holding it there would deadlock,
        // because the other thread needs the mutex to leave its wait.
        std::unique_lock lock(m);
        while (left > 0) {
          --left;
          at_b = true;
          to_b.notify_one();
          to_a.wait(lock, [&] { return !at_b || left <= 0; });
        }
        to_b.notify_one();
      }
      other.join();
    });
    record_hop("mutex ping-pong", secs * 1e6 / kHops);
  }
  state.SetItemsProcessed(state.iterations() * kHops);
}

// Real time is used because the work happens on other threads, which this thread's CPU time would
// not show. The throughput runs also get a minimum of one second each.
BENCHMARK(BM_ActorSendToHandler)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineAsioChannel)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BaselineMutexQueue)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ActorAskRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineAsioRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineMutexPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::lock_guard lock(results_mutex);
  std::printf("\n%-44s %14s %14s %-18s %7s  %s\n", "path", "ours", "anchor", "(anchor is)", "ratio", "target");
  // `met` has three states: negative prints no verdict, zero prints missed and anything else
  // prints met.
  auto row = [](const char* path, const char* unit, double ours, double anchor, const char* anchor_name, double ratio,
                const char* target, int met) {
    std::printf("%-44s %10.2f %-3s %10.2f %-3s %-18s %7.2f  %s%s\n", path, ours, unit, anchor, unit, anchor_name, ratio,
                target, met < 0 ? "" : (met ? "  [met]" : "  [missed]"));
  };
  // Rows appear only when both sides ran, for instance not when a filter left one out. The check
  // also keeps `operator[]` from inserting a zero and dividing by it.
  if (rates.count("actor send") && rates.count("mutex queue")) {
    // For rates the ratio is anchor over ours, for times ours over anchor, so above 1 means the
    // actor path is slower in either case. Ours at 4 M/s against 8 M/s gives 2.00 and meets both
    // conditions.
    const double ours = rates["actor send"], anchor = rates["mutex queue"];
    row("send to handler, one producer (msg/s)", "M", ours / 1e6, anchor / 1e6, "mutex queue", anchor / ours,
        ">= 3 M/s and ratio <= 3", ours >= 3e6 && anchor / ours <= 3.0);
  }
  if (rates.count("actor send") && rates.count("asio channel")) {
    const double ours = rates["actor send"], anchor = rates["asio channel"];
    row("send to handler, one producer (msg/s)", "M", ours / 1e6, anchor / 1e6, "asio channel", anchor / ours, "-", -1);
  }
  if (p50s.count("actor ask") && p50s.count("asio round trip")) {
    const double ours = p50s["actor ask"], anchor = p50s["asio round trip"];
    row("ask round trip, p50", "us", ours, anchor, "asio channels", ours / anchor, "<= 10 us", ours <= 10.0);
  }
  if (hops.count("actor ping-pong") && hops.count("mutex ping-pong")) {
    const double ours = hops["actor ping-pong"], anchor = hops["mutex ping-pong"];
    row("ping-pong between two tasks, per hop", "us", ours, anchor, "mutex + condvar", ours / anchor, "-", -1);
  }
  return 0;
}
