// The scheduling requests of the dealer manager that are still under way, each in a task of its own.
//
// A scheduling request may wait for its whole operation, and what it waits for comes through the
// manager's own mailbox, so it runs outside the manager's run loop. Its task is still the client's:
// it is entered here when it starts and leaves when it ends, and `close` (when the client closes)
// cancels every one still running and refuses new ones, so that none outlives the client. A
// cancelled request unwinds at the point where it waits and releases what it holds; its reply goes
// unanswered, which its requester reads as the end of the client.
//
// Every member may be called from any thread. Copies of the owning `DealerContext` share one set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "runtime/runtime.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"

namespace corvane_client::managers::dealer {

class ScheduledRequests {
 public:
  ScheduledRequests() : state_(std::make_shared<State>()) {}

  // Starts `body` on `rt` as a task of its own inside `span`; false (and `body` released unrun)
  // once the set is closed.
  bool spawn(runtime::Runtime& rt, boost::asio::awaitable<void> body, runtime::Span span) const;

  // Cancels every running request and refuses later ones. Does not wait; more calls do nothing.
  void close() const;
  // The requests whose tasks have not ended yet.
  std::size_t running() const;
  // Closed, and every task it held has ended.
  bool ended() const;

 private:
  struct State {
    mutable std::mutex mutex;
    bool closed = false;
    std::uint64_t next = 0;
    std::size_t running = 0;
    std::map<std::uint64_t, runtime::JoinHandle<void>> handles;
    std::set<std::uint64_t> ended_early;  // ended before `spawn` could enter their handle
  };
  // Leaves the set when the task ends, however it ends (its frame going counts).
  struct Leaving {
    Leaving(std::shared_ptr<State> s, std::uint64_t i) : state(std::move(s)), id(i) {}
    Leaving(Leaving&& other) noexcept : state(std::move(other.state)), id(other.id) {}
    Leaving(const Leaving&) = delete;
    Leaving& operator=(const Leaving&) = delete;
    Leaving& operator=(Leaving&&) = delete;
    ~Leaving();
    std::shared_ptr<State> state;
    std::uint64_t id;
  };
  static boost::asio::awaitable<void> tracked(Leaving leaving, boost::asio::awaitable<void> body);

  std::shared_ptr<State> state_;
};

}  // namespace corvane_client::managers::dealer
