// What a client has started, and its ending.
//
// Construction enters every task it spawns (transport, payer, router, managers, result store) and
// every directory of running actions here. The actors hold senders of one another, so none of them
// ends on its own when the application lets the client go: `close` stops them all (the running
// actions first, then the long-lived tasks), and their ends release what they hold (connections,
// listening sockets, the payer's thread, queued requests, whose requesters get an answer).
//
// `close` may be called from any thread, more than once; it does not wait. `end` closes and then
// waits, at most the ending limit (`kEndingLimit`), until every task has ended, unless it runs on a
// worker of the client's own runtime (where waiting could hold up the very tasks it waits for); the
// client record's destructor and the destructor of `ClientLifetime` call it. When that wait gives
// up (a task's run is stuck or slow), `end` runs the forced stops (`add_forced_stop`: the
// transport's closes its network, which wakes every exchange waiting on a connection) and waits
// `kForcedEndingLimit` more, so that an owner who destroys the runtime next finds nothing waiting
// on a connection that the nodes still hold open. An operation whose client was closed ends with the
// closed-client text `kClosedText` in its own error type.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace runtime {
class Runtime;
}

namespace corvane_client {

inline constexpr std::string_view kClosedText = "the client is closed";

class ClientLifetime {
 public:
  static constexpr std::chrono::seconds kEndingLimit{5};
  static constexpr std::chrono::seconds kForcedEndingLimit{1};

  explicit ClientLifetime(runtime::Runtime& runtime) : runtime_(&runtime) {}
  ClientLifetime(const ClientLifetime&) = delete;
  ClientLifetime& operator=(const ClientLifetime&) = delete;
  ~ClientLifetime();

  // A task whose end `close` brings about and `wait_ended` waits for, by its sender
  // (`actask::TaskSender<T>`: its `stop()` and its mailbox's `is_closed()`).
  template <class TaskSender>
  void add_task(const TaskSender& task) {
    std::lock_guard lock(mutex_);
    stops_.push_back([task = TaskSender(task)]() mutable { (void)task.stop(); });
    ends_.push_back([mailbox = task.mailbox] { return mailbox.is_closed(); });
  }
  // Something else that `close` ends before the tasks (the running actions of a directory).
  void add_stop(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    first_stops_.push_back(std::move(stop));
  }

  // Work that is not a task with a mailbox but ends with the client (the dealer manager's
  // scheduling requests, which a stop of `add_stop` ends): `wait_ended` waits for `ended` too.
  void add_end(std::function<bool()> ended) {
    std::lock_guard lock(mutex_);
    ends_.push_back(std::move(ended));
  }

  // What `end` runs, once, when its bounded wait has given up, before it waits again: it must not
  // block, and must be safe while the task's own stop is running too (it posts its work to the
  // task's executor).
  void add_forced_stop(std::function<void()> stop) {
    std::lock_guard lock(mutex_);
    forced_stops_.push_back(std::move(stop));
  }

  // Something the client holds until its tasks have ended and lets go of then: its claim on its
  // peer identity, the payer's worker thread (whose last handle joins it).
  void hold_until_ended(std::shared_ptr<const void> held) {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(held));
  }

  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // Closes, then waits as the ending limit says, forcing the stop when the wait gives up, and warns
  // when the tasks still have not ended. True once they have. The waits happen once: a later call
  // (or one from another thread meanwhile) only looks. Returns false at once on a worker of the
  // client's runtime, where it does not wait.
  bool end();
  // For tests: the first wait of `end` (`kEndingLimit` unless set).
  void set_ending_limit(std::chrono::milliseconds limit) { ending_limit_.store(limit, std::memory_order_relaxed); }
  // True once every entered task's run is over (its mailbox has closed) and every `add_end` holds;
  // waits at most `limit`,
  // looking again every millisecond. Returns false at once on a worker of the client's runtime.
  bool wait_ended(std::chrono::milliseconds limit);

 private:
  runtime::Runtime* runtime_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> waited_{false};  // `end` has waited (or is waiting)
  std::atomic<std::chrono::milliseconds> ending_limit_{kEndingLimit};
  std::mutex mutex_;
  std::vector<std::function<void()>> first_stops_;
  std::vector<std::function<void()>> stops_;
  std::vector<std::function<void()>> forced_stops_;
  std::vector<std::function<bool()>> ends_;        // whether a task's run (or other work) is over
  std::vector<std::shared_ptr<const void>> held_;  // goes after the destructor's wait
};

}  // namespace corvane_client
