// Spawning work on the runtime, join handles and timers.
//
// `spawn` starts a coroutine as a task of its own: on a new strand of the runtime, with its own task
// context (runtime/context.hpp) whose current span starts as the one given (empty by default). It
// returns at once; the task may start running before `spawn` returns.
//
// The returned `JoinHandle` decides the task's fate:
//   * awaiting it (`join`) yields the task's result, or `JoinError` when the task failed or was
//     cancelled;
//   * `detach` lets the task run to its end on its own, its result discarded;
//   * destroying it without detaching cancels the task: the cancellation is delivered on the task's
//     strand, the operation the task is suspended in completes with `operation_aborted` and every
//     later suspension point throws, so the task unwinds and releases what it holds. A task that
//     has already ended is not affected.
//
// The task boundary never lets an exception escape: an exception from the task body is caught,
// logged (ERROR, target "runtime") unless it is the task's own cancellation, and turned into
// `JoinError` for whoever awaits the handle. Nothing here can terminate the process.
#pragma once

#include <chrono>
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/span.hpp"
#include "runtime/task_executor.hpp"

namespace runtime {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Executor = TaskExecutor<Strand>;

// The failure of awaiting a join handle: the task failed or was cancelled. Carries nothing else.
struct JoinError {
  std::string display() const { return "join error"; }
  std::string debug() const { return "JoinError"; }
  friend bool operator==(const JoinError&, const JoinError&) = default;
};

namespace detail {

struct SpawnControl {
  explicit SpawnControl(Strand s) : strand(std::move(s)) {}
  Strand strand;
  boost::asio::cancellation_signal signal;
};

// Logs a `spawn` from a thread that is no worker of any runtime.
void report_spawn_outside_runtime() noexcept;

// Logs a task body's failure; the cancellation of the task itself is not a failure.
void report_task_exception(std::exception_ptr e) noexcept;

template <class T>
boost::asio::awaitable<void> run_spawned(boost::asio::awaitable<T> body,
                                         oneshot::Sender<std::expected<T, JoinError>> tx) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      (void)tx.send(std::expected<void, JoinError>{});
    } else {
      (void)tx.send(std::expected<T, JoinError>(co_await std::move(body)));
    }
  } catch (...) {
    report_task_exception(std::current_exception());
  }
  // An unsent `tx` reports the failure to the joiner as a closed channel.
}

}  // namespace detail

template <class T>
class [[nodiscard]] JoinHandle {
 public:
  JoinHandle(JoinHandle&&) noexcept = default;
  JoinHandle& operator=(JoinHandle&& o) noexcept {
    if (this != &o) {
      cancel();
      control_ = std::move(o.control_);
      result_ = std::move(o.result_);
    }
    return *this;
  }
  JoinHandle(const JoinHandle&) = delete;
  JoinHandle& operator=(const JoinHandle&) = delete;
  ~JoinHandle() { cancel(); }

  // Lets the task run on by itself.
  void detach() && { control_.reset(); }

  // Waits for the task's result. The handle is consumed at once. If the awaiting coroutine is itself
  // cancelled, the handle is destroyed with it and the task is cancelled too.
  boost::asio::awaitable<std::expected<T, JoinError>> join() && { return join_impl(std::move(*this)); }

 private:
  template <class U>
  friend JoinHandle<U> spawn_on(Runtime&, boost::asio::awaitable<U>, Span);
  template <class U>
  friend JoinHandle<U> spawn(boost::asio::awaitable<U>, Span);

  JoinHandle(std::shared_ptr<detail::SpawnControl> c, oneshot::Receiver<std::expected<T, JoinError>> r)
      : control_(std::move(c)),
        result_(std::make_unique<oneshot::Receiver<std::expected<T, JoinError>>>(std::move(r))) {}

  void cancel() {
    if (!control_) return;
    auto c = std::move(control_);
    auto strand = c->strand;
    boost::asio::post(strand, [c = std::move(c)] { c->signal.emit(boost::asio::cancellation_type::terminal); });
  }

  static boost::asio::awaitable<std::expected<T, JoinError>> join_impl(JoinHandle self) {
    auto r = co_await self.result_->recv();
    self.control_.reset();  // the task has ended; nothing to cancel
    if (!r) co_return std::unexpected(JoinError{});
    co_return std::move(*r);
  }

  std::shared_ptr<detail::SpawnControl> control_;
  std::unique_ptr<oneshot::Receiver<std::expected<T, JoinError>>> result_;
};

// Spawns `body` on `rt` as a task of its own, running inside `span`.
template <class T>
JoinHandle<T> spawn_on(Runtime& rt, boost::asio::awaitable<T> body, Span span = {}) {
  auto strand = boost::asio::make_strand(rt.context_for_task());
  auto control = std::make_shared<detail::SpawnControl>(strand);
  auto [tx, rx] = oneshot::channel<std::expected<T, JoinError>>();
  Executor ex(strand, std::move(span));
  boost::asio::co_spawn(ex, detail::run_spawned<T>(std::move(body), std::move(tx)),
                        boost::asio::bind_cancellation_slot(control->signal.slot(), [control](std::exception_ptr) {}));
  return JoinHandle<T>(std::move(control), std::move(rx));
}

namespace detail {
inline boost::asio::awaitable<void> run_detached(boost::asio::awaitable<void> body) {
  try {
    co_await std::move(body);
  } catch (...) {
    report_task_exception(std::current_exception());
  }
}
}  // namespace detail

// `spawn_on(rt, body, span).detach()` without the handle: a task of its own that nobody joins or
// cancels, started without the join channel and the cancellation state it would never use.
inline void spawn_detached_on(Runtime& rt, boost::asio::awaitable<void> body, Span span = {}) {
  Executor ex(boost::asio::make_strand(rt.context_for_task()), std::move(span));
  boost::asio::co_spawn(ex, detail::run_detached(std::move(body)), boost::asio::detached);
}

// Spawns on the runtime of the calling worker thread. Called from any other thread, it starts
// nothing: it logs an error and returns a handle whose `join` yields `JoinError` (there is no
// hidden pool to fall back to; use `spawn_on` with the runtime you own).
template <class T>
JoinHandle<T> spawn(boost::asio::awaitable<T> body, Span span = {}) {
  if (auto* rt = Runtime::current()) return spawn_on(*rt, std::move(body), std::move(span));
  detail::report_spawn_outside_runtime();
  auto [tx, rx] = oneshot::channel<std::expected<T, JoinError>>();
  return JoinHandle<T>(nullptr, std::move(rx));
}

// Suspends the calling task for `d` on the runtime's timer.
inline boost::asio::awaitable<void> sleep(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Runs `body` on `rt` and blocks the calling thread until it ends. Never call it from a worker
// thread of `rt` itself (that worker would wait for itself).
template <class T>
std::expected<T, JoinError> block_on(Runtime& rt, boost::asio::awaitable<T> body);

}  // namespace runtime

#include "runtime/impl/block_on.hpp"
