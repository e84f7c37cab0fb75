// Send-to-handler throughput and ask round-trip latency of the actor framework, beside a bare
// Asio concurrent channel doing the same work in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "actask/rt.hpp"

namespace bench_msgs {
struct Tick {
  int value;
};
struct Echo {
  using Response = int;
  int value;
};
}  // namespace bench_msgs

namespace {

using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

struct Counter {
  using Error = actask::GeneralError;
  std::atomic<long>* handled;
  awaitable<std::expected<void, Error>> handle(bench_msgs::Tick) {
    handled->fetch_add(1, std::memory_order_relaxed);
    co_return std::expected<void, Error>{};
  }
  awaitable<std::expected<void, Error>> handle(bench_msgs::Echo e, actask::Reply<int> reply) {
    std::move(reply).send(e.value);
    co_return std::expected<void, Error>{};
  }
};

// The runtime this benchmark program owns.
runtime::Runtime& bench_runtime() {
  static runtime::Runtime rt(std::max(2u, std::thread::hardware_concurrency()));
  return rt;
}

constexpr long kPerProducer = 200'000;

void BM_ActorSendThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  std::atomic<long> handled{0};
  auto sender = actask::rt::spawn<Counter>(bench_runtime(), 4096, [&](auto&) { return Counter{&handled}; });
  for (auto _ : state) {
    handled = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([mb = sender.mailbox]() mutable {
        for (long i = 0; i < kPerProducer;) {
          if (mb.send(bench_msgs::Tick{static_cast<int>(i)})) {
            ++i;
          } else {
            std::this_thread::yield();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    while (handled.load() < producers * kPerProducer) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
  (void)sender.stop();
}

using BareChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int)>;

void BM_BareAsioChannelThroughput(benchmark::State& state) {
  const int producers = static_cast<int>(state.range(0));
  auto& rt = bench_runtime();
  BareChannel ch(rt.context(), 4096);
  std::atomic<long> handled{0};
  std::atomic<bool> done{false};
  boost::asio::co_spawn(
      rt.context(),
      [&]() -> awaitable<void> {
        for (;;) {
          auto [ec, v] = co_await ch.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
          if (ec) break;
          handled.fetch_add(1, std::memory_order_relaxed);
        }
        done = true;
      },
      boost::asio::detached);
  for (auto _ : state) {
    handled = 0;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&ch] {
        for (long i = 0; i < kPerProducer;) {
          if (ch.try_send(boost::system::error_code{}, static_cast<int>(i))) {
            ++i;
          } else {
            std::this_thread::yield();
          }
        }
      });
    }
    for (auto& t : threads) t.join();
    while (handled.load() < producers * kPerProducer) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * producers * kPerProducer);
  ch.close();
  while (!done) std::this_thread::yield();
}

void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_ActorAskRoundTrip(benchmark::State& state) {
  std::atomic<long> handled{0};
  auto sender = actask::rt::spawn<Counter>(bench_runtime(), 4096, [&](auto&) { return Counter{&handled}; });
  std::vector<double> us;
  for (auto _ : state) {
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
  report_percentiles(state, us);
  (void)sender.stop();
}

void BM_BareAsioRoundTrip(benchmark::State& state) {
  auto& rt = bench_runtime();
  using ReplyChannel = BareChannel;
  using RequestChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, int,
                                                                            std::shared_ptr<ReplyChannel>)>;
  RequestChannel requests(rt.context(), 4096);
  boost::asio::co_spawn(
      boost::asio::make_strand(rt.context()),
      [&]() -> awaitable<void> {
        for (;;) {
          auto [ec, v, reply] = co_await requests.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
          if (ec) break;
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
            auto reply = std::make_shared<ReplyChannel>(ctx, 1);
            req.try_send(boost::system::error_code{}, i, reply);
            auto [ec, v] = co_await reply->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            benchmark::DoNotOptimize(v);
          }
        }(requests, rt.context(), us));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  report_percentiles(state, us);
  requests.close();
}

BENCHMARK(BM_ActorSendThroughput)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAsioChannelThroughput)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorAskRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAsioRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
