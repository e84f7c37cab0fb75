// The task contract, task status and the status watch.
//
// A task type T is a class with a nested `Error` type (the failure of its hooks and handlers:
// `GeneralError`, or `Never` for tasks that cannot fail) and one handler per message type it accepts:
//   one-way:  boost::asio::awaitable<std::expected<void, Error>> handle(M msg);
//   request:  boost::asio::awaitable<std::expected<void, Error>> handle(M msg, Reply<R> reply);
//   retrying: handle_with_response_and_retry(M, std::uint64_t retries, Reply<R>), on_retries_exhausted(M,
//             Reply<R>) and task_sender() (see task_sender.hpp).
// Optional hooks, with the defaults used when T does not declare them:
//   awaitable<expected<void, Error>> start();   default: succeeds at once
//   awaitable<expected<void, Error>> stop();    default: succeeds at once
//   static awaitable<std::optional<T>> on_error(T task, TaskRunnerError<Error> e);
//       default: WARN "Task {name} will die because of error: {err}" (target "actask::task"), no
//       replacement.
// The framework owns the task value: handlers and hooks get it exclusively, one at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "actask/util.hpp"
#include "runtime/log.hpp"
#include "runtime/watch.hpp"

namespace actask::task {

enum class TaskStatus : std::uint8_t { Created = 0, Started = 1, Stopping = 2, Dead = 3 };

template <class T>
concept Task = requires {
  typename T::Error;
};

template <class T>
using HandleResult = boost::asio::awaitable<std::expected<void, typename T::Error>>;

// The item of a task's stop channel.
struct StopItem {};

// The publishing end of a task's status; one per task run, not copyable.
using StatusReporter = runtime::watch::Sender<TaskStatus>;

// A watcher of a task's status. Copies are independent and start out having seen what the copied
// watcher had seen. Thread-safe; waiting blocks nobody.
class StatusWatch {
 public:
  explicit StatusWatch(runtime::watch::Receiver<TaskStatus> rx) : rx_(std::move(rx)) {}

  // The current status, marked seen.
  TaskStatus read() { return rx_.read(); }
  TaskStatus peek() const { return rx_.peek(); }

  // False once the status `Stopping` has been seen; true when the status channel ended first
  // (the task's run is over). Never fails.
  boost::asio::awaitable<bool> wait_for_stopping() {
    for (;;) {
      if (rx_.read() == TaskStatus::Stopping) co_return false;
      auto changed = co_await rx_.changed();
      if (!changed) co_return true;
    }
  }

 private:
  runtime::watch::Receiver<TaskStatus> rx_;
};

// The default and declared hooks, as the framework calls them.
template <Task T>
HandleResult<T> call_start(T& task) {
  if constexpr (requires { task.start(); }) {
    co_return co_await task.start();
  } else {
    co_return std::expected<void, typename T::Error>{};
  }
}

template <Task T>
HandleResult<T> call_stop(T& task) {
  if constexpr (requires { task.stop(); }) {
    co_return co_await task.stop();
  } else {
    co_return std::expected<void, typename T::Error>{};
  }
}

template <Task T, class RE>
boost::asio::awaitable<std::optional<T>> call_on_error(T task, TaskRunnerError<typename T::Error, RE> error) {
  if constexpr (requires { T::on_error(std::move(task), std::move(error)); }) {
    co_return co_await T::on_error(std::move(task), std::move(error));
  } else {
    auto log = runtime::log::get("actask::task");
    if (log->should_log(spdlog::level::warn))
      log->warn("Task {} will die because of error: {}", util::fmt_task_name(task), error.display());
    co_return std::nullopt;
  }
}

}  // namespace actask::task
