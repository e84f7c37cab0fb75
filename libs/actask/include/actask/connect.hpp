// The queue-to-task connector: forwards every item of a queue, through a transform, into a task's
// mailbox, one at a time and in queue order.
//
// `spawn_connect(runtime, queue, target, transform)` may be called from any thread; it starts a
// detached loop on `runtime` and returns at once. The loop is no task of the framework: nothing can
// wait for it or stop it; it ends when the queue ends (every sender gone, nothing left) or when the
// target's task is gone. When the target's mailbox is momentarily full, the loop waits for room
// (logging a warning the first time) instead of dropping the item and ending for good, so no item
// is lost while the task lives; the queue's own bound then holds the producers back.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "actask/task_sender.hpp"
#include "actask/util.hpp"
#include "runtime/log.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"

namespace actask::rt {

// "Receiver<0x…> -> (|In| -> Out) -> MailboxSender<0x…>".
template <class In, class Out, class Q, class S>
std::string connect_task_name(const Q& queue, const S& target) {
  return fmt::format("{}<{}> -> (|{}| -> {}) -> {}<{}>", util::short_type_name<Q>(), util::address_text(&queue),
                     util::short_type_name<In>(), util::short_type_name<Out>(), util::short_type_name<S>(),
                     util::address_text(&target));
}

namespace detail {

template <class In, class T, class F>
boost::asio::awaitable<void> connect_loop(std::string name, task_sender::MailboxSender<T> target,
                                          ::runtime::mpsc::Receiver<In> queue, F transform) {
  auto log = ::runtime::log::get("actask::rt");
  log->info("Starting connect-transform loop for task {}", name);
  bool warned = false;
  for (;;) {
    auto item = co_await queue.recv();
    if (!item) {
      log->info("Stopping connect-transform loop for task {}", name);
      break;
    }
    log->debug("Received message");
    bool waited = false;
    auto sent = co_await target.send_waiting(transform(std::move(*item)), &waited);
    if (waited && !warned) {
      warned = true;
      log->warn("Mailbox of task {} was full; the connect-transform loop waits for room", name);
    }
    if (!sent) {
      log->warn("Error forwarding Queue Message to Sender: {}", sent.error().display());
      log->warn("Stopped task {} because of Error: {}", name, sent.error().display());
      break;
    }
  }
}

}  // namespace detail

template <class In, class T, class F>
void spawn_connect(::runtime::Runtime& runtime, ::runtime::mpsc::Receiver<In> queue,
                   task_sender::MailboxSender<T> target, F transform) {
  using Out = std::invoke_result_t<F, In>;
  std::string name = connect_task_name<In, Out>(queue, target);
  auto span = ::runtime::log::get("actask::rt")->should_log(spdlog::level::debug)
                  ? ::runtime::Span::make("rt.spawn_connect", "actask::rt", {{"id", name}})
                  : ::runtime::Span();
  ::runtime::spawn_on(
      runtime, detail::connect_loop<In>(std::move(name), std::move(target), std::move(queue), std::move(transform)),
      std::move(span))
      .detach();
}

}  // namespace actask::rt
