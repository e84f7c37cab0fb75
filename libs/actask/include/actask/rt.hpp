// Spawning a task and supervising its run: start, plain run loop, stop, error hook.
//
// `spawn` creates the task's channels, builds the task from its new handle, starts its run as a
// detached task of the runtime and returns the handle. One run: "Starting Task"/start hook/
// `Started`; the run loop takes the stop channel first, then the mailbox, one item at a time, until
// a stop item or the end of either channel; `Stopping`/stop hook after a clean loop. The first
// failure is logged ("Task {name} stop because error : {e}") and handed to the error hook; without
// a replacement the status becomes `Dead`. Items still queued when the run ends are destroyed with
// the mailbox (their requesters get "Reply channel was dropped").
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "actask/metrics.hpp"
#include "actask/task_channels.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace actask {

namespace rt {
template <class T>
using RunnerErr = TaskRunnerError<typename T::Error, RunnerError>;
}

namespace task_runner {

// The plain run loop.
template <task::Task T>
boost::asio::awaitable<std::optional<rt::RunnerErr<T>>> run(T& task, task::TaskReceivers<T>& r,
                                                            const std::string& name) {
  auto counter = metrics::TaskMetrics::messages_received(metrics::TaskMetrics::messages_received_family(),
                                                         util::short_type_name<T>());
  auto log = ::runtime::log::get("actask::task_runner");
  for (;;) {
    auto next = co_await ::runtime::select(r.stop, r.mailbox);
    if (next.index() == 0) co_return std::nullopt;  // stop item, or end of the stop channel
    auto& item = std::get<1>(next);
    if (!item) co_return std::nullopt;  // end of the mailbox
    const std::string_view message = (*item)->message_type_name();
    if (log->should_log(spdlog::level::debug)) log->debug("Received message in Task {}", name);
    counter.inc();
    auto result = co_await task_sender::MailboxItem<T>::handle(std::move(*item), task);
    if (!result)
      co_return rt::RunnerErr<T>(typename rt::RunnerErr<T>::HandlingMessage{std::move(result.error()), message});
  }
}

}  // namespace task_runner

namespace rt {

template <task::Task T>
boost::asio::awaitable<std::optional<RunnerErr<T>>> start_task(T& task, task::StatusReporter& status,
                                                               const std::string& name) {
  auto log = ::runtime::log::get("actask::rt");
  log->debug("Starting Task {}", name);
  auto r = co_await task::call_start(task);
  if (!r) {
    log->warn("Error starting Task {}: {}", name, r.error().display());
    co_return RunnerErr<T>(typename RunnerErr<T>::Start{std::move(r.error())});
  }
  if (!status.send(task::TaskStatus::Started)) {
    log->warn("Error Sending Start Signal from task {}", name);
    co_return RunnerErr<T>(typename RunnerErr<T>::StatusChannelClosed{});
  }
  log->debug("Task Started {}", name);
  co_return std::nullopt;
}

template <task::Task T>
boost::asio::awaitable<std::optional<RunnerErr<T>>> stop_task(T& task, task::StatusReporter& status,
                                                              const std::string& name) {
  auto log = ::runtime::log::get("actask::rt");
  (void)status.send(task::TaskStatus::Stopping);
  log->debug("Stopping task {}", name);
  auto r = co_await task::call_stop(task);
  if (!r) {
    log->warn("Error stopping task {}: {}", name, r.error().display());
    co_return RunnerErr<T>(typename RunnerErr<T>::Stop{std::move(r.error())});
  }
  log->debug("Task {} stopped", name);
  co_return std::nullopt;
}

template <task::Task T>
void spawn_task_future(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> receivers);

template <task::Task T>
boost::asio::awaitable<void> run_task(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> r, std::string name) {
  std::optional<RunnerErr<T>> failure;
  {
    const std::string label = util::short_type_path<T>();
    auto timer = metrics::TaskMetrics::duration_timer(metrics::TaskMetrics::lifecycle(), label);
    auto guard = metrics::TaskMetrics::active_guard(metrics::TaskMetrics::lifecycle(), label);
    failure = co_await start_task(task, r.status, name);
    if (!failure) failure = co_await task_runner::run(task, r, name);
    if (!failure) failure = co_await stop_task(task, r.status, name);
  }
  if (!failure) co_return;
  auto log = ::runtime::log::get("actask::rt");
  log->warn("Task {} stop because error : {}", name, failure->display());
  auto replacement = co_await task::call_on_error(std::move(task), std::move(*failure));
  if (!replacement) {
    if (!r.status.send(task::TaskStatus::Dead))
      log->error("Task {} status reporter error : {}", name, ::runtime::watch::NoReceivers{}.display());
    co_return;
  }
  if (!r.status.send(task::TaskStatus::Created)) {
    log->error("Task {} status reporter error : {}", name, ::runtime::watch::NoReceivers{}.display());
    co_return;
  }
  log->info("Respawning Task {} with new id {}", name, util::fmt_task_name(*replacement));
  spawn_task_future(runtime, std::move(*replacement), std::move(r));
}

template <task::Task T>
boost::asio::awaitable<void> task_future(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> receivers) {
  std::string name = util::fmt_task_name(task);
  co_await run_task(runtime, std::move(task), std::move(receivers), std::move(name));
}

template <task::Task T>
void spawn_task_future(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> receivers) {
  ::runtime::spawn_on(runtime, task_future(runtime, std::move(task), std::move(receivers))).detach();
}

// Spawns a task built by `make(sender)` from its new handle, with a mailbox of `capacity`, on
// `runtime` (which must outlive the task).
template <task::Task T, class Make>
TaskSender<T> spawn(::runtime::Runtime& runtime, std::size_t capacity, Make&& make) {
  auto channels = task::TaskChannels<T>::make(capacity);
  T state = std::forward<Make>(make)(channels.sender);
  spawn_task_future(runtime, std::move(state), std::move(channels.receivers));
  return std::move(channels.sender);
}

}  // namespace rt
}  // namespace actask
