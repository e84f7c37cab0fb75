// The transport's one way of trying a message again later: sends and discovery queries both park
// here between their attempts. Private to the library; runs on the swarm's strand.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "runtime/select.hpp"
#include "state.hpp"

namespace p2p_transport {

// The counter of the next attempt after attempt `retries` failed, or none when the attempts are
// used up (`kMaxRetries` in all; a counter at its maximum counts as used up).
inline std::optional<std::uint64_t> next_retry(std::uint64_t retries) {
  const std::uint64_t next =
      retries == std::numeric_limits<std::uint64_t>::max() ? actask::task_sender::kMaxRetries : retries + 1;
  if (next >= actask::task_sender::kMaxRetries) return std::nullopt;
  return next;
}

// Parks `pending` in `state.retries` (in its map `slot`) until `delay` has passed on the transport's
// clock or the task stops, whichever comes first. Stopping answers what is still parked; otherwise
// the item is taken out and handed, on the swarm's executor, to `fire(sender, item)` with the
// transport's own mailbox sender, which may be closed by then. `fire` is plain code (no coroutine).
// Returns the item's key in the table: `wake_retry` with it ends the wait early.
template <class Pending, class Fire>
std::uint64_t park_retry(P2PTransport::State& state, std::map<std::uint64_t, Pending> RetryTable::*slot,
                         Pending pending, std::chrono::nanoseconds delay, Fire fire) {
  RetryTable& table = *state.retries;
  const std::uint64_t key = table.next++;
  table.wakes.emplace(key, std::make_shared<Wake::State>());
  (table.*slot).emplace(key, std::move(pending));
  auto timer = std::make_shared<actask::Timer>(
      state.tuning.clock->timer_at(state.swarm->executor(), state.tuning.clock->now() + delay));
  boost::asio::co_spawn(
      state.swarm->executor(),
      [](std::shared_ptr<RetryTable> table, std::map<std::uint64_t, Pending> RetryTable::*slot,
         std::shared_ptr<actask::Timer> timer, std::uint64_t key,
         actask::task_sender::MailboxSender<P2PTransport> sender, Fire fire) -> boost::asio::awaitable<void> {
        {
          auto ws = table->wakes.find(key);
          if (ws == table->wakes.end()) co_return;
          Wake wake(ws->second);
          co_await runtime::select(*timer, wake);
        }
        table->wakes.erase(key);
        auto& parked = (*table).*slot;
        auto it = parked.find(key);
        if (it == parked.end()) co_return;  // answered by stop
        Pending item = std::move(it->second);
        parked.erase(it);
        fire(sender, std::move(item));
      }(state.retries, slot, timer, key, state.handler->mailbox, std::move(fire)),
      boost::asio::detached);
  return key;
}

// Ends the wait of the item parked under `key` now, if it still waits: it is fired at once.
inline void wake_retry(RetryTable& table, std::uint64_t key) {
  if (auto it = table.wakes.find(key); it != table.wakes.end()) it->second->trigger();
}

}  // namespace p2p_transport
