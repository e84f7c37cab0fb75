#include "client/lifetime.hpp"

#include <thread>
#include <utility>

#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace corvane_client {

ClientLifetime::~ClientLifetime() {
  (void)end();
  // `held_` goes now: the identity is free again and the payer's thread is joined.
}

bool ClientLifetime::end() {
  close();
  if (runtime::Runtime::current() == runtime_) return false;
  if (waited_.exchange(true, std::memory_order_acq_rel)) return wait_ended(std::chrono::milliseconds(0));
  const auto limit = ending_limit_.load(std::memory_order_relaxed);
  if (wait_ended(limit)) return true;
  std::vector<std::function<void()>> forced;
  {
    std::lock_guard lock(mutex_);
    forced = std::move(forced_stops_);
  }
  // A task's run is stuck or slow: its stop may never get as far as closing its connections, and
  // the runtime may go next. The forced stops close them from outside the run.
  for (auto& stop : forced) stop();
  auto waited = limit;
  if (!forced.empty()) {
    if (wait_ended(kForcedEndingLimit)) return true;
    waited += kForcedEndingLimit;
  }
  runtime::log::get("corvane_client")
      ->warn("The client's tasks did not end within {} ms of its closing", waited.count());
  return false;
}

void ClientLifetime::close() {
  if (closed_.exchange(true, std::memory_order_acq_rel)) return;
  std::vector<std::function<void()>> first;
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(mutex_);
    first = std::move(first_stops_);
    stops = std::move(stops_);
  }
  // The running actions first, so that none of them is left waiting on a task that is gone; the
  // handles go with the stops.
  for (auto& stop : first) stop();
  for (auto& stop : stops) stop();
}

bool ClientLifetime::wait_ended(std::chrono::milliseconds limit) {
  if (runtime::Runtime::current() == runtime_) return false;
  std::vector<std::function<bool()>> ends;
  {
    std::lock_guard lock(mutex_);
    ends = ends_;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (const auto& ended : ends) all = all && ended();
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace corvane_client
