// Detached coroutines of the stack never end in silence: an exception that escapes one is logged
// with what the coroutine served (a connection, a listener) and handed to `on_exception`, which
// ends that one thing (closes the connection) and nothing else.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "p2p/byte_stream.hpp"

namespace p2p::detail {

// The text of an exception for logs: its what() when it is a std::exception.
std::string exception_text(const std::exception_ptr& e);

// Logs at ERROR on the "p2p" target: "<what> ended by an exception: <text>".
void log_exception(const std::string& what, const std::exception_ptr& e);

// Runs `task` detached on `ex`; an exception is logged with `what` and then `on_exception` runs
// (on `ex`), with the exception's text.
template <class Ex>
void spawn_guarded(const Ex& ex, Task<void> task, std::string what,
                   std::function<void(const std::string&)> on_exception = {}) {
  asio::co_spawn(ex, std::move(task),
                 [what = std::move(what), f = std::move(on_exception)](const std::exception_ptr& e) {
                   if (!e) return;
                   log_exception(what, e);
                   if (f) f(exception_text(e));
                 });
}

// Runs `task` on `ex` and waits for it from the caller's executor: with `inline_there`, inside the
// caller's own coroutine when that runs on `ex` already (no trip through `ex`'s queue and back; the
// task then shares the caller's cancellation), else spawned on `ex` and awaited. An exception that
// escapes the task escapes to the caller. `T` is default-constructible: co_spawn hands one back
// beside an exception.
// (No temporary beside a co_await: see runtime/deadline.hpp.)
template <std::default_initializable T>
Task<T> run_there(asio::any_io_executor ex, Task<T> task, bool inline_there = true) {
  if (inline_there) {
    const auto here = co_await asio::this_coro::executor;
    if (here == ex) {
      T r = co_await std::move(task);
      co_return r;
    }
  }
  auto there = asio::co_spawn(ex, std::move(task), asio::use_awaitable);
  T r = co_await std::move(there);
  co_return r;
}

// `run_there` for a task with a result: an exception that escapes it is logged with `what` and
// becomes an error of kind Other. Without `inline_there` the task is always spawned on `ex`.
// Inline, the task is awaited in this frame; spawned, the guard is the spawned coroutine itself:
// no frame of `run_there` between (one frame allocated per hop, not three).
template <class T>
Task<Result<T>> run_on(const asio::any_io_executor& ex, Task<Result<T>> task, std::string what,
                       bool inline_there = false) {
  bool here = false;
  if (inline_there) {
    const auto at = co_await asio::this_coro::executor;
    here = at == ex;
  }
  if (here) {
    std::exception_ptr e;
    try {
      co_return co_await std::move(task);
    } catch (...) {
      e = std::current_exception();
    }
    log_exception(what, e);
    co_return Result<T>(fail(ErrorKind::Other, what + " failed: " + exception_text(e)));
  }
  // The result travels in an optional: co_spawn needs a default-constructible one.
  auto body = [](Task<Result<T>> t, std::string what) -> Task<std::optional<Result<T>>> {
    std::exception_ptr e;
    try {
      co_return co_await std::move(t);
    } catch (...) {
      e = std::current_exception();
    }
    log_exception(what, e);
    co_return Result<T>(fail(ErrorKind::Other, what + " failed: " + exception_text(e)));
  };
  auto guarded = body(std::move(task), std::move(what));
  auto there = asio::co_spawn(ex, std::move(guarded), asio::use_awaitable);
  auto r = co_await std::move(there);
  co_return std::move(*r);
}

}  // namespace p2p::detail
