// Detached coroutines of the stack never end in silence: an exception that escapes one is logged
// with what the coroutine served (a connection, a listener) and handed to `on_exception`, which
// ends that one thing (closes the connection) and nothing else.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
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

// Runs `task` on `ex` and waits for it from the caller's executor; an exception that escapes it is
// logged with `what` and becomes an error of kind Other. With `inline_there`, a caller that already
// runs on `ex` runs the task inside its own coroutine instead of spawning it (and handing the
// result back) through `ex`'s queue; the task then shares the caller's cancellation.
template <class T>
Task<Result<T>> run_on(const asio::any_io_executor& ex, Task<Result<T>> task, std::string what,
                       bool inline_there = false) {
  // co_spawn hands back a default-constructed value with an exception: wrap the result in optional.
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
  if (inline_there && (co_await asio::this_coro::executor) == ex)
    co_return std::move(*co_await body(std::move(task), std::move(what)));
  auto r = co_await asio::co_spawn(ex, body(std::move(task), std::move(what)), asio::use_awaitable);
  co_return std::move(*r);
}

}  // namespace p2p::detail
