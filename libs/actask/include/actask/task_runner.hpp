// The run loops: what a task does between its start and its stop.
//
// A task type picks its loop once, in its definition, with a member type `runner` (default: plain):
//   using runner = actask::task_runner::Plain;             // one message at a time, in mailbox order
//   using runner = actask::task_runner::WithInterval;      // plus a periodic tick hook
//   using runner = actask::task_runner::WithErrorChannel;  // messages handled concurrently on copies
//   using runner = actask::task_runner::Own<RE>;           // the task's own loop (`run` member)
// What each kind asks of the task type:
//   WithInterval:     Clock::duration interval();                       (read anew before each tick)
//                     awaitable<expected<void, Error>> run_interval();  (the tick hook)
//                     optional: std::shared_ptr<actask::Clock> clock(); (default: the system clock)
//   WithErrorChannel: copyable (or `T clone() const`); optional
//                     `static constexpr std::size_t max_handlings_in_flight` (default 1000)
//   Own<RE>:          awaitable<optional<TaskRunnerError<Error, RE>>> run(Mailbox&, Stop&, const std::string&)
//
// Every loop waits with `runtime::select` in one fixed order: the stop channel, then the loop's own
// source (the tick timer, or the handlings' completions), then the mailbox. A stop item, the end of
// the stop channel or the end of the mailbox ends the loop without error; the items still queued
// stay in the channels for the supervision (and a respawned replacement). A loop is awaited by the
// supervision only (actask/rt.hpp); it runs inside the task's own runtime task, on any worker.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "actask/clock.hpp"
#include "actask/deferred_wakes.hpp"
#include "actask/error.hpp"
#include "actask/metrics.hpp"
#include "actask/task_channels.hpp"
#include "runtime/log.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/select.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"

namespace actask::task_runner {

struct Plain {
  using Error = RunnerError;
};
struct WithInterval {
  using Error = RunnerError;
};
struct WithErrorChannel {
  using Error = ErrorChannelClosed;
};
template <class RE>
struct Own {
  using Error = RE;
};

template <class T>
struct KindOf {
  using type = Plain;
};
template <class T>
requires requires { typename T::runner; }
struct KindOf<T> {
  using type = typename T::runner;
};
template <class T>
using Kind = typename KindOf<T>::type;

// The error of one run of a task of type T.
template <class T>
using RunError = TaskRunnerError<typename T::Error, typename Kind<T>::Error>;
template <class T>
using RunResult = std::optional<RunError<T>>;

template <class T>
using Mailbox = batch::Receiver<task_sender::MailboxBox<T>>;
using StopChannel = runtime::mpsc::Receiver<task::StopItem>;

// Handlings in flight of the error-channel loop when the task type does not say.
inline constexpr std::size_t kDefaultMaxHandlingsInFlight = 1000;
// Idle task copies the error-channel loop keeps for reuse.
inline constexpr std::size_t kCopyPoolCapacity = 10000;

namespace detail {

// Looked up once: loggers live as long as the process.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = runtime::log::lasting("actask::task_runner");
  return logger;
}

template <class T>
::metrics::maybe::MaybeCounter received_counter() {
  return metrics::TaskMetrics::of_type(util::full_type_name<T>())->received;
}

// What a run loop does before it delivers a message: DEBUG event and counter.
inline void note_received(const util::TaskName& name, const ::metrics::maybe::MaybeCounter& counter) {
  const auto& log = detail::log();
  if (log->should_log(spdlog::level::debug)) log->debug("Received message in Task {}", name);
  counter.inc();
}

// The next item of a loop that waits on the stop channel and the mailbox only, in that order: the
// two are polled first (as `select` would), and only when neither is ready does it wait.
template <class T>
boost::asio::awaitable<std::optional<task_sender::MailboxBox<T>>> next_message(Mailbox<T>& mailbox, StopChannel& stop) {
  auto next = co_await runtime::select(stop, mailbox);
  if (next.index() == 0) co_return std::nullopt;  // stop item, or the stop channel ended
  co_return std::move(std::get<1>(next));
}

template <class T>
std::shared_ptr<Clock> clock_of(T& task) {
  if constexpr (requires { task.clock(); }) {
    return task.clock();
  } else {
    return system_clock();
  }
}

template <class T>
T copy_of(const T& task) {
  if constexpr (requires { task.clone(); }) {
    return task.clone();
  } else {
    return T(task);
  }
}

template <class T>
constexpr std::size_t max_in_flight() {
  if constexpr (requires { T::max_handlings_in_flight; }) {
    return T::max_handlings_in_flight > 0 ? T::max_handlings_in_flight : 1;
  } else {
    return kDefaultMaxHandlingsInFlight;
  }
}

}  // namespace detail

// The plain loop: one message at a time, each handler awaited (or, for `handle_now`, run) before
// the next message; the first handler error ends the run with `HandlingMessage`.
// The mailbox's items are delivered straight from this loop's frame: no coroutine between the loop
// and the envelope's delivery, and no wait while items are ready.
template <class T>
boost::asio::awaitable<RunResult<T>> run(T& task, Mailbox<T>& mailbox, StopChannel& stop, const util::TaskName& name) {
  const auto counter = detail::received_counter<T>();
  for (;;) {
    if (stop.poll()) co_return std::nullopt;  // stop item, or the stop channel ended
    auto ready = mailbox.poll();
    if (!ready) {
      auto waited = co_await detail::next_message<T>(mailbox, stop);
      if (!waited) co_return std::nullopt;
      ready.emplace(std::move(*waited));
    }
    if (!*ready) co_return std::nullopt;  // the mailbox ended
    task_sender::MailboxBox<T> item = std::move(**ready);
    detail::note_received(name, counter);
    const std::string_view message = item->message_type_name();
    auto result = item->try_deliver_now(task);
    if (!result) result.emplace(co_await item->deliver_in_place(task));
    item.reset();
    if (!*result) co_return RunError<T>(typename RunError<T>::HandlingMessage{std::move(result->error()), message});
  }
}

// The periodic loop: like the plain one, plus the tick hook `run_interval` one `interval()` after
// the loop began and then one `interval()` after the end of each tick hook. Messages neither move
// nor reset the deadline; a tick that fell due during a handler runs before the next message. A
// failing tick hook ends the run with `HandlingMessage` named "run_interval".
template <class T>
boost::asio::awaitable<RunResult<T>> run_with_interval(T& task, Mailbox<T>& mailbox, StopChannel& stop,
                                                       const util::TaskName& name) {
  const auto counter = detail::received_counter<T>();
  auto clock = detail::clock_of(task);
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    Timer tick(clock->timer_at(ex, clock->now() + task.interval()));
    for (;;) {
      // The three are polled first, in the select's order; only when none is ready does it wait.
      std::optional<std::variant<StopChannel::output_type, Timer::output_type, typename Mailbox<T>::output_type>>
          polled;
      if (auto s = stop.poll()) {
        polled.emplace(std::in_place_index<0>, std::move(*s));
      } else if (auto t = tick.poll()) {
        polled.emplace(std::in_place_index<1>, *t);
      } else if (auto m = mailbox.poll()) {
        polled.emplace(std::in_place_index<2>, std::move(*m));
      } else {
        polled.emplace(co_await runtime::select(stop, tick, mailbox));
      }
      auto& next = *polled;
      if (next.index() == 0) co_return std::nullopt;
      if (next.index() == 1) {
        auto r = co_await task.run_interval();
        if (!r) co_return RunError<T>(typename RunError<T>::HandlingMessage{std::move(r.error()), "run_interval"});
        break;  // arm the next tick
      }
      auto& next_item = std::get<2>(next);
      if (!next_item) co_return std::nullopt;
      task_sender::MailboxBox<T> item = std::move(*next_item);
      detail::note_received(name, counter);
      const std::string_view message = item->message_type_name();
      auto result = item->try_deliver_now(task);
      if (!result) result.emplace(co_await item->deliver_in_place(task));
      item.reset();
      if (!*result) co_return RunError<T>(typename RunError<T>::HandlingMessage{std::move(result->error()), message});
    }
  }
}

namespace detail {

// What a handling of the error-channel loop hands back: its task copy and, on failure, the error
// with the message's type name.
template <class T>
struct Handled {
  std::unique_ptr<T> copy;
  std::optional<std::pair<typename T::Error, std::string_view>> error;
};

template <class T>
boost::asio::awaitable<void> handling_job(std::unique_ptr<T> copy, task_sender::MailboxBox<T> item,
                                          runtime::mpsc::Sender<Handled<T>> done) {
  const std::string_view message = item->message_type_name();
  auto result = co_await task_sender::MailboxItem<T>::handle(std::move(item), *copy);
  Handled<T> h{std::move(copy), std::nullopt};
  if (!result) h.error.emplace(std::move(result.error()), message);
  auto sent = done.try_send(std::move(h));
  if (!sent && sent.error().value.error)
    log()->warn("Error sending error to error channel: {}", sent.error().display());
  // A refused report goes with its copy: the run has ended.
}

}  // namespace detail

// The error-channel loop: each message is handled in a runtime task of its own on a copy of the
// task state (copies are recycled), so slow handlers do not hold up later messages; a message whose
// handler cannot wait (`handle_now`, or `try_handle_now` when it need not wait) is handled on the
// loop itself, before the loop takes the next. At most
// `max_handlings_in_flight` handlings run at once: at the bound the loop stops taking messages until
// one ends, so a flood cannot exhaust memory. A handler error is logged (WARN "Error handling message
// {msg} in Task {name}: {e}") and the loop goes on: one bad message from the network must not end a
// long-lived task. Handlings still running when the run ends finish on their own copies.
// The loop's own handlers (`handle_now`) that make idle tasks of other workers ready, as a router
// does, wake them once per worker for each batch the loop takes from its mailbox (at most
// `DeferredWakes::kMaxHeld` at once), before the loop may wait and when it ends
// (actask/deferred_wakes.hpp).
template <class T>
boost::asio::awaitable<RunResult<T>> run_with_error_channel(T& task, Mailbox<T>& mailbox, StopChannel& stop,
                                                            const util::TaskName& name) {
  constexpr std::size_t bound = detail::max_in_flight<T>();
  const auto counter = detail::received_counter<T>();
  auto [done_tx, done_rx] = runtime::mpsc::channel<detail::Handled<T>>(bound);
  // The copies stay where they were made: only their handles move between the pool, the jobs and
  // the done channel.
  std::deque<std::unique_ptr<T>> pool;
  std::size_t in_flight = 0;
  const auto& log = detail::log();
  auto* rt = runtime::Runtime::current();
  wakes::DeferredWakes held;  // flushed when it goes, on every way out of the loop
  for (;;) {
    std::optional<detail::Handled<T>> handled;
    std::optional<task_sender::MailboxBox<T>> item;
    if (in_flight < bound) {
      // While the mailbox's batch has items the select takes one at once; else it may wait.
      if (mailbox.in_batch() == 0) held.flush();
      auto next = co_await runtime::select(stop, done_rx, mailbox);
      if (next.index() == 0) co_return std::nullopt;
      if (next.index() == 1) {
        if (!std::get<1>(next)) co_return RunError<T>(typename RunError<T>::Running{ErrorChannelClosed{}});
        handled = std::move(std::get<1>(next));
      } else {
        if (!std::get<2>(next)) co_return std::nullopt;
        item = std::move(std::get<2>(next));
      }
    } else {
      held.flush();
      auto next = co_await runtime::select(stop, done_rx);
      if (next.index() == 0) co_return std::nullopt;
      if (!std::get<1>(next)) co_return RunError<T>(typename RunError<T>::Running{ErrorChannelClosed{}});
      handled = std::move(std::get<1>(next));
    }
    if (handled) {
      --in_flight;
      if (handled->error)
        log->warn("Error handling message {} in Task {}: {}", handled->error->second, name,
                  handled->error->first.display());
      if (handled->copy && pool.size() < kCopyPoolCapacity) pool.push_back(std::move(handled->copy));
      continue;
    }
    if (log->should_log(spdlog::level::debug)) log->debug("Received message in Task {}", name);
    counter.inc();
    // A handler that cannot wait runs here, on the loop's own state, in mailbox order: no task and
    // no copy for it.
    auto now = [&] {
      wakes::DeferredWakes::Collect collect(held);
      return (*item)->try_deliver_now(std::as_const(task));
    }();
    if (now) {
      if (!*now)
        log->warn("Error handling message {} in Task {}: {}", (*item)->message_type_name(), name,
                  now->error().display());
      continue;
    }
    std::unique_ptr<T> copy;
    if (!pool.empty()) {
      copy = std::move(pool.front());
      pool.pop_front();
    } else {
      copy = std::make_unique<T>(detail::copy_of(task));
    }
    ++in_flight;
    auto span = log->should_log(spdlog::level::info)
                    ? runtime::Span::make("Task", "actask::task_runner", {{"id", name.text()}})
                    : runtime::Span();
    auto job = detail::handling_job<T>(std::move(copy), std::move(*item), done_tx);
    if (rt) {
      runtime::spawn_detached_on(*rt, std::move(job), std::move(span));
    } else {
      runtime::spawn(std::move(job), std::move(span)).detach();
    }
  }
}

// The loop of the task type's kind.
template <class T>
boost::asio::awaitable<RunResult<T>> run_for(T& task, Mailbox<T>& mailbox, StopChannel& stop,
                                             const util::TaskName& name) {
  using K = Kind<T>;
  // The framework's loops take the mailbox on this executor (a task's own strand) from here on.
  // Its wake-ups may be held for this worker (actask/deferred_wakes.hpp).
  if constexpr (!std::is_same_v<K, Own<typename K::Error>>) {
    mailbox.wake_senders_late_on(co_await boost::asio::this_coro::executor);
    if (auto* rt = runtime::Runtime::current()) mailbox.set_home(&rt->context_for_task());  // this worker's own
  }
  if constexpr (std::is_same_v<K, Plain>) {
    co_return co_await run(task, mailbox, stop, name);
  } else if constexpr (std::is_same_v<K, WithInterval>) {
    co_return co_await run_with_interval(task, mailbox, stop, name);
  } else if constexpr (std::is_same_v<K, WithErrorChannel>) {
    co_return co_await run_with_error_channel(task, mailbox, stop, name);
  } else {
    const std::string text = name.text();
    co_return co_await task.run(mailbox, stop, text);
  }
}

}  // namespace actask::task_runner
