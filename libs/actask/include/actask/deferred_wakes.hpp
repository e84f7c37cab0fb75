// Waking the idle consumers of other workers once per worker, not once per message.
//
// A loop that hands a run of messages on, each to the mailbox of another idle task (the routing of
// node messages to their actions), would wake each of those tasks on its own: one hand-off to the
// task's worker per message, each taking that worker's queue lock and often waking its thread. While
// a `DeferredWakes::Collect` scope is open on a thread, a mailbox (actask/batch_channel.hpp) that a
// send of this thread makes ready, and whose consumer is at home on another worker, leaves its
// consumer's wake-up with the open `DeferredWakes` instead. `flush()` posts one step to each of
// those workers, which wakes its consumers there, in the order their mailboxes were made ready. A
// consumer at home on the calling worker, or of unknown home, is woken at once, as without a scope.
//
// Only the wake-up waits, never an item: each item is in its mailbox when `send` returns, so the
// order of a mailbox's items and what a consumer finds when it looks are those of a send without a
// scope. Nothing else wakes a consumer whose wake-up is held (its mailbox already counts it as
// woken), so the holder's rules are:
//   * open a `Collect` only around code that never suspends (a `handle_now` handler), and
//   * flush before anything that may suspend or end the holder, at the latest; a destroyed
//     `DeferredWakes` flushes, and one that holds `kMaxHeld` wake-ups flushes by itself.
//
// Thread safety: a `DeferredWakes` belongs to one holder, used on one thread at a time; scopes nest
// (the innermost collects).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/notify.hpp"

namespace actask::wakes {

class DeferredWakes {
 public:
  // Held wake-ups after which the holder's next deferral flushes them all, so that a long run of
  // messages does not keep its first consumers waiting for its end.
  static constexpr std::size_t kMaxHeld = 256;

  DeferredWakes() = default;
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;
  ~DeferredWakes() { flush(); }

  // Makes `wakes` the collector of the calling thread until the scope ends.
  class Collect {
   public:
    explicit Collect(DeferredWakes& wakes) : previous_(current_) { current_ = &wakes; }
    ~Collect() { current_ = previous_; }
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;

   private:
    DeferredWakes* previous_;
  };

  // Wakes `waker`, the wake-up of a consumer at home on `home` (null: unknown): held by the calling
  // thread's collector when there is one and `home` is another worker's, else at once.
  static void wake(boost::asio::io_context* home, std::shared_ptr<runtime::detail::Notify> waker) {
    DeferredWakes* collector = current_;
    if (!collector || !home || home->get_executor().running_in_this_thread()) {
      waker->notify();
      return;
    }
    collector->hold(*home, std::move(waker));
  }

  // Posts the held wake-ups, one step per worker.
  void flush() {
    if (held_ == 0) return;
    held_ = 0;
    for (auto& group : groups_) {
      if (group.wakers.empty()) continue;
      boost::asio::post(*group.home, [wakers = std::move(group.wakers)] {
        for (const auto& w : wakers) w->notify();
      });
      group.wakers = {};
    }
  }

  // Wake-ups held now.
  std::size_t held() const { return held_; }

 private:
  struct Group {
    boost::asio::io_context* home;
    std::vector<std::shared_ptr<runtime::detail::Notify>> wakers;
  };

  void hold(boost::asio::io_context& home, std::shared_ptr<runtime::detail::Notify> waker) {
    if (held_ >= kMaxHeld) flush();
    Group* group = nullptr;
    for (auto& g : groups_)  // one group per worker: a short list
      if (g.home == &home) group = &g;
    if (!group) group = &groups_.emplace_back(Group{&home, {}});
    group->wakers.push_back(std::move(waker));
    ++held_;
  }

  std::vector<Group> groups_;
  std::size_t held_ = 0;
  static inline thread_local DeferredWakes* current_ = nullptr;
};

}  // namespace actask::wakes
