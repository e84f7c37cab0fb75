// Spawning a task and supervising its lives: start, run loop, stop, error hook, respawn.
//
// Who may call what:
//   * `spawn(runtime, capacity, make)` / `try_spawn`: any thread. They create the task's channels,
//     build the task from its new handle (`make(sender)`, called on the caller's thread), start its
//     supervision as a detached task of `runtime` and return the handle at once. `runtime` must
//     outlive the task (the process runtime, owned by the client or the test).
//   * the returned `TaskSender`: any thread (see actask/task_sender.hpp); `stop()` asks the run loop
//     to end before its next message — the way to end a task that holds its own sender.
//   * everything else here runs inside the task's own runtime task.
//
// One life (`run_task`): "Starting Task {name}", start hook, status `Started`; the task type's run
// loop (actask/task_runner.hpp); after a clean loop, status `Stopping`, stop hook. The first failure
// is logged ("Task {name} stop because error : {e}") and handed to the error hook; without a
// replacement the status becomes `Dead`; with one it becomes `Created` and the replacement is
// spawned on the same channels (queued messages and stop items reach it). Items still queued when
// the last life ends are destroyed with the mailbox (their requesters get "Reply channel was
// dropped").
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "actask/metrics.hpp"
#include "actask/task_channels.hpp"
#include "actask/task_runner.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace actask {

namespace rt {
template <class T>
using RunnerErr = task_runner::RunError<T>;

namespace detail {
// Looked up once: loggers live as long as the process.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = ::runtime::log::lasting("actask::rt");
  return logger;
}
// A DEBUG span of the supervision steps, with the task's display name as `task_id` (`quoted`: in
// its debug form, quoted and escaped); the empty span, and no text made, when DEBUG is off.
inline ::runtime::Span debug_span(const char* name, const util::TaskNameParts& task, bool quoted = false) {
  if (!log()->should_log(spdlog::level::debug)) return ::runtime::Span();
  const std::string task_id = task.text();
  return ::runtime::Span::make(name, "actask::rt", {{"task_id", quoted ? fmt::format("{:?}", task_id) : task_id}});
}
}  // namespace detail

template <task::Task T>
boost::asio::awaitable<std::optional<RunnerErr<T>>> start_task(T& task, task::StatusReporter& status,
                                                               const util::TaskNameParts& name) {
  auto log = detail::log();
  auto span = detail::debug_span("rt.start_task", name);
  auto entered = span.enter();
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
                                                              const util::TaskNameParts& name) {
  auto log = detail::log();
  auto span = detail::debug_span("rt.stop_task", name);
  auto entered = span.enter();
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

// One life of a task; see the header comment.
template <task::Task T>
boost::asio::awaitable<void> run_task(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> r,
                                      util::TaskNameParts name) {
  std::optional<RunnerErr<T>> failure;
  {
    // The type's series, labelled once per backend; they outlive the timer and the guard.
    const auto series = metrics::TaskMetrics::of_type(util::full_type_name<T>());
    auto timer = ::metrics::timing::Timer::start(&series->duration);
    ::metrics::maybe::GaugeGuard guard(&series->active);
    failure = co_await start_task(task, r.status, name);
    const util::TaskName run_name(name);
    if (!failure) failure = co_await task_runner::run_for(task, r.mailbox, r.stop, run_name);
    if (!failure) failure = co_await stop_task(task, r.status, name);
  }  // the gauge goes down and the duration is observed before anything is said about a failure
  if (!failure) co_return;
  auto log = detail::log();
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
  if (log->should_log(spdlog::level::info))
    log->info("Respawning Task {} with new id {}", name, util::fmt_task_name(*replacement));
  spawn_task_future(runtime, std::move(*replacement), std::move(r));
}

// The task's future: names the task after the value it holds, then runs its life inside the span
// "rt.run_task".
template <task::Task T>
boost::asio::awaitable<void> task_future(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> receivers) {
  // The name (the value's address here) is written only when a log line or a span shows it.
  const util::TaskNameParts name = util::task_name_parts(task);
  auto span = detail::debug_span("rt.run_task", name, /*quoted=*/true);
  auto entered = span.enter();
  co_await run_task(runtime, std::move(task), std::move(receivers), name);
}

template <task::Task T>
void spawn_task_future(::runtime::Runtime& runtime, T task, task::TaskReceivers<T> receivers) {
  ::runtime::spawn_detached_on(runtime, task_future(runtime, std::move(task), std::move(receivers)));
}

// Spawns a task built by `make(sender)` from its new handle, with a mailbox of `capacity`, on
// `runtime`. Returns the handle at once; messages sent before the task starts wait in the mailbox.
template <task::Task T, class Make>
TaskSender<T> spawn(::runtime::Runtime& runtime, std::size_t capacity, Make&& make) {
  auto channels = task::TaskChannels<T>::make(capacity);
  T state = std::forward<Make>(make)(channels.sender);
  spawn_task_future(runtime, std::move(state), std::move(channels.receivers));
  return std::move(channels.sender);
}

// As `spawn`, with a constructor that may fail: `make(sender)` returns `std::expected<T, E>`; its
// error is returned unchanged and no task starts (the new channels are released).
template <task::Task T, class Make>
auto try_spawn(::runtime::Runtime& runtime, std::size_t capacity, Make&& make)
    -> std::expected<TaskSender<T>, typename std::invoke_result_t<Make, TaskSender<T>&>::error_type> {
  auto channels = task::TaskChannels<T>::make(capacity);
  auto state = std::forward<Make>(make)(channels.sender);
  if (!state) return std::unexpected(std::move(state.error()));
  spawn_task_future(runtime, std::move(*state), std::move(channels.receivers));
  return std::move(channels.sender);
}

}  // namespace rt
}  // namespace actask
