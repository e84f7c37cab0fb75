// A small task for the framework's tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actask/rt.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace actask_test::msgs {
struct Note {
  int value;
};
struct Ping {
  using Response = std::expected<int, std::string>;
  int value;
};
struct Forget {  // a request whose handler drops the reply
  using Response = std::expected<int, std::string>;
};
struct Gate {  // holds the task until `open` is sent
  std::shared_ptr<runtime::oneshot::Receiver<int>> open;
};
struct Flaky {  // a retrying request
  using Response = std::expected<std::string, std::string>;
  int id;
};
}  // namespace actask_test::msgs

namespace actask_test {

// What the probe saw, shared with the test.
struct Seen {
  std::mutex mutex;
  std::vector<int> notes;
  std::vector<runtime::Span> spans;
  std::vector<std::uint64_t> attempts;
  std::vector<runtime::Span> attempt_spans;
  int exhausted = 0;
  std::atomic<bool> gate_entered{false};
};

struct Probe {
  using Error = actask::GeneralError;
  using Result = std::expected<void, Error>;

  actask::TaskSender<Probe> self;
  std::shared_ptr<Seen> seen;
  std::chrono::nanoseconds retry_delay{0};

  boost::asio::awaitable<Result> handle(msgs::Note n) {
    std::lock_guard lock(seen->mutex);
    seen->notes.push_back(n.value);
    seen->spans.push_back(runtime::Span::current());
    if (n.value < 0) co_return std::unexpected(Error("negative note"));
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(msgs::Ping p, actask::Reply<msgs::Ping::Response> reply) {
    co_await runtime::sleep(std::chrono::microseconds(100));  // answer after a suspension
    {
      std::lock_guard lock(seen->mutex);
      seen->spans.push_back(runtime::Span::current());
    }
    if (p.value < 0) {
      std::move(reply).send(std::unexpected(std::string("negative")));
    } else {
      std::move(reply).send(p.value * 2);
    }
    co_return Result{};
  }
  boost::asio::awaitable<Result> handle(msgs::Forget, actask::Reply<msgs::Forget::Response>) { co_return Result{}; }
  boost::asio::awaitable<Result> handle(msgs::Gate g) {
    seen->gate_entered = true;
    (void)co_await g.open->recv();
    co_return Result{};
  }

  using FlakyR = msgs::Flaky::Response;
  boost::asio::awaitable<std::expected<actask::task_sender::RetryOutcome<msgs::Flaky, FlakyR>, Error>>
  handle_with_response_and_retry(msgs::Flaky m, std::uint64_t retries, actask::Reply<FlakyR> reply) {
    {
      std::lock_guard lock(seen->mutex);
      seen->attempts.push_back(retries);
      seen->attempt_spans.push_back(runtime::Span::current());
    }
    co_return actask::task_sender::Retry<msgs::Flaky, FlakyR>{std::move(m), std::move(reply), retry_delay};
  }
  boost::asio::awaitable<Result> on_retries_exhausted(msgs::Flaky, actask::Reply<FlakyR> reply) {
    {
      std::lock_guard lock(seen->mutex);
      ++seen->exhausted;
    }
    std::move(reply).send(std::unexpected(std::string("gave up")));
    co_return Result{};
  }
  actask::TaskSender<Probe>& task_sender() { return self; }
};

// The runtime that this test program owns; every probe and test body runs on it.
inline runtime::Runtime& test_runtime() {
  static runtime::Runtime rt(4);
  return rt;
}

inline actask::TaskSender<Probe> spawn_probe(std::shared_ptr<Seen> seen, std::size_t capacity = 16,
                                             std::chrono::nanoseconds delay = {}) {
  return actask::rt::spawn<Probe>(test_runtime(), capacity, [&](actask::TaskSender<Probe>& s) {
    return Probe{s, std::move(seen), delay};
  });
}

// Runs `body` on the test runtime and waits for it.
template <class T>
T run(boost::asio::awaitable<T> body) {
  auto r = runtime::block_on(test_runtime(), std::move(body));
  if (!r) throw std::runtime_error("test body failed");
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// Waits (bounded) until `pred` holds; only for letting background work land, never for timing.
template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace actask_test

namespace actask_test {
// A probe keeps its own handle, so it runs until stopped; tests stop it when they end.
struct StopAtEnd {
  actask::TaskSender<Probe> sender;
  ~StopAtEnd() {
    if (sender.stop()) {
      auto watch = sender.status;
      (void)run(watch.wait_for_stopping());
    }
  }
};
}  // namespace actask_test
