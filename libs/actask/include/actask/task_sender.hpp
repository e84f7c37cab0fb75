// Reaching a task: envelopes, the mailbox part of a handle, and `TaskSender`.
//
// Every post into a mailbox is offered once and never waits: the mailbox takes it or refuses it at
// once, "send failed because channel is full" (this handle's own slot is in use) or "send failed
// because receiver is gone" (the task's run has ended). A refused item is destroyed at once.
// Every item carries the span that was current when it was posted; its handler runs inside that
// span. Each post records the poster's source location (the `loc` default arguments capture the
// caller's line and column).
//
// `MailboxSender<T>` is the mailbox part of a task's handle; it can be copied out and kept on its
// own (each copy has its own slot in the mailbox). `TaskSender<T>` adds the stop channel and a
// status watch. A handle object is used by one holder at a time; copies may be used concurrently.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <source_location>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "actask/batch_channel.hpp"
#include "actask/error.hpp"
#include "actask/mailbox.hpp"
#include "actask/reply.hpp"
#include "actask/task.hpp"
#include "actask/util.hpp"
#include "runtime/log.hpp"
#include "runtime/mpsc.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/span.hpp"
#include "runtime/spawn.hpp"

namespace actask::task_sender {

// The answer type of a request message: `M::Response` unless specialised.
template <class M>
struct ResponseOf {
  using type = typename M::Response;
};
template <class M>
using Response = typename ResponseOf<M>::type;

// The number of attempts a retrying request gets.
inline constexpr std::uint64_t kMaxRetries = 20;

// Outcomes of one attempt of a retrying request.
struct Finished {};
template <class M, class R>
struct Retry {
  M message;
  Reply<R> reply;
  std::chrono::nanoseconds delay;
};
template <class M, class R>
using RetryOutcome = std::variant<Finished, Retry<M, R>>;

template <class T, class M>
concept AwaitingHandler = requires(T& t, M m) {
  { t.handle(std::move(m)) } -> std::same_as<task::HandleResult<T>>;
};
// A one-way handler that finishes without waiting and leaves the task as it found it:
//   std::expected<void, Error> handle_now(M msg) const;
// A run loop may run it in place, without a step or a task of its own (the error-channel loop runs
// it on the loop instead of spawning a handling).
template <class T, class M>
concept ImmediateHandler = requires(const T& t, M m) {
  { t.handle_now(std::move(m)) } -> std::same_as<std::expected<void, typename T::Error>>;
};
// A one-way handler that finishes at once when it can, like `handle_now`, and otherwise leaves the
// message as it found it, for the task's awaiting handler (`handle`) to take the usual way:
//   std::optional<std::expected<void, Error>> try_handle_now(M& msg) const;   (nothing: not now)
// A run loop offers the message to it first (the error-channel loop: on the loop itself) and spawns
// a handling only for the message it left.
template <class T, class M>
concept TryImmediateHandler = AwaitingHandler<T, M> && requires(const T& t, M& m) {
  { t.try_handle_now(m) } -> std::same_as<std::optional<std::expected<void, typename T::Error>>>;
};
template <class T, class M>
concept MessageHandler = AwaitingHandler<T, M> || ImmediateHandler<T, M>;
template <class T, class M>
concept RequestHandler = requires(T& t, M m, Reply<Response<M>> r) {
  { t.handle(std::move(m), std::move(r)) } -> std::same_as<task::HandleResult<T>>;
};
template <class T, class M>
concept RetryHandler = requires(T& t, M m, std::uint64_t n, Reply<Response<M>> r) {
  {
    t.handle_with_response_and_retry(std::move(m), n, std::move(r))
    } -> std::same_as<boost::asio::awaitable<std::expected<RetryOutcome<M, Response<M>>, typename T::Error>>>;
  { t.on_retries_exhausted(std::move(m), std::move(r)) } -> std::same_as<task::HandleResult<T>>;
  t.task_sender();
};

namespace detail {
// Looked up once: loggers live as long as the process.
inline const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = runtime::log::lasting("actask::task_sender");
  return logger;
}
GeneralError refusal_error(runtime::mpsc::SendErrorKind kind);
}  // namespace detail

template <class T>
class MailboxSender;

// A one-way message.
template <class T, class M>
class Envelope final : public MailboxItem<T> {
 public:
  using Result = typename MailboxItem<T>::Result;
  Envelope(M message, runtime::Span span, std::source_location from)
      : message_(std::move(message)), span_(std::move(span)), from_(from) {}
  std::type_index type_id() const override { return typeid(Envelope); }
  std::string_view message_type_name() const override { return util::full_type_name<M>(); }
  // The carried message, taken back out of an envelope the mailbox refused.
  M take() && { return std::move(message_); }

  std::optional<Result> try_deliver_now(const T& task) override {
    if constexpr (ImmediateHandler<T, M>) {
      note(task);
      if (span_.is_none() && runtime::Span::current().is_none()) return task.handle_now(std::move(message_));
      auto entered = span_.enter();
      return task.handle_now(std::move(message_));
    } else if constexpr (TryImmediateHandler<T, M>) {
      note(task);
      noted_ = true;
      if (span_.is_none() && runtime::Span::current().is_none()) return task.try_handle_now(message_);
      auto entered = span_.enter();
      return task.try_handle_now(message_);
    } else {
      (void)task;
      return std::nullopt;
    }
  }

 protected:
  // Not a coroutine of its own where it can be helped: the handler's step is returned as it is,
  // its message already moved into it, unless a span must stay entered around it.
  boost::asio::awaitable<Result> deliver(T& task) override {
    if (!noted_) note(task);  // once, also for a message `try_handle_now` left
    if constexpr (AwaitingHandler<T, M>) {
      // Entering the empty span where no span is current changes nothing: skip it.
      if (span_.is_none() && runtime::Span::current().is_none()) return task.handle(std::move(message_));
    }
    return deliver_in_span(task);
  }

 private:
  void note(const T& task) const {
    const auto& log = detail::log();
    if (log->should_log(spdlog::level::debug))
      log->debug("Receiving message {} from {}, in task {}", util::fmt_task_name(message_), location_text(from_),
                 util::fmt_task_name(task));
  }

  boost::asio::awaitable<Result> deliver_in_span(T& task) {
    M message = std::move(message_);
    auto entered = span_.enter();
    if constexpr (AwaitingHandler<T, M>) {
      co_return co_await task.handle(std::move(message));
    } else {
      co_return std::as_const(task).handle_now(std::move(message));
    }
  }

  M message_;
  runtime::Span span_;
  std::source_location from_;
  bool noted_ = false;
};

// A request that expects exactly one answer through its reply.
template <class T, class M>
class RequestEnvelope final : public MailboxItem<T> {
 public:
  using R = Response<M>;
  RequestEnvelope(M message, runtime::Span span, Reply<R> reply)
      : message_(std::move(message)), span_(std::move(span)), reply_(std::move(reply)) {}
  std::type_index type_id() const override { return typeid(RequestEnvelope); }
  std::string_view message_type_name() const override { return util::full_type_name<M>(); }

 protected:
  boost::asio::awaitable<typename MailboxItem<T>::Result> deliver(T& task) override {
    M message = std::move(message_);
    Reply<R> reply = std::move(reply_);
    reply.set_task(util::task_name_parts(task));
    auto entered = span_.enter();
    co_return co_await task.handle(std::move(message), std::move(reply));
  }

 private:
  M message_;
  runtime::Span span_;
  Reply<R> reply_;
};

// A request whose handler may ask for further attempts after a delay, up to `kMaxRetries`.
template <class T, class M>
class RetryRequestEnvelope final : public MailboxItem<T> {
 public:
  using R = Response<M>;
  RetryRequestEnvelope(runtime::Span span, M message, Reply<R> reply, std::uint64_t retries)
      : span_(std::move(span)), message_(std::move(message)), reply_(std::move(reply)), retries_(retries) {}
  std::type_index type_id() const override { return typeid(RetryRequestEnvelope); }
  std::string_view message_type_name() const override { return util::full_type_name<M>(); }

 protected:
  boost::asio::awaitable<typename MailboxItem<T>::Result> deliver(T& task) override;

 private:
  runtime::Span span_;
  M message_;
  Reply<R> reply_;
  std::uint64_t retries_;
};

// A one-way message the mailbox refused, handed back whole with the refusal.
template <class M>
struct Refused {
  runtime::mpsc::SendErrorKind kind;
  M message;
  // The error `send` would have returned.
  TaskSenderError error() const { return TaskSenderError::err(detail::refusal_error(kind)); }
};

// The mailbox part of a task's handle.
template <class T>
class MailboxSender {
 public:
  using Channel = batch::Sender<MailboxBox<T>>;
  explicit MailboxSender(Channel ch) : channel_(std::move(ch)) {}

  // Posts a one-way message.
  template <class M>
  requires MessageHandler<T, M> std::expected<void, TaskSenderError> send(
      M message, std::source_location loc = std::source_location::current()) {
    return post(std::make_unique<Envelope<T, M>>(std::move(message), runtime::Span::current(), loc));
  }

  // Posts a one-way message as a new copy of this handle would, with its own place in the mailbox,
  // without making the copy: never refused as full, only once the run is over. For a holder that
  // shares this handle with others and sends one message at a time for each of its senders (the
  // registries' routing of node messages); it may be called on one handle by many at once.
  template <class M>
  requires MessageHandler<T, M> std::expected<void, TaskSenderError> send_as_copy(
      M message, std::source_location loc = std::source_location::current())
  const {
    auto r =
        channel_.try_send_as_copy(std::make_unique<Envelope<T, M>>(std::move(message), runtime::Span::current(), loc));
    if (r) return {};
    const auto kind = r.error().kind;
    r.error().value.reset();
    return std::unexpected(TaskSenderError::err(detail::refusal_error(kind)));
  }

  // Offers a one-way message once, like `send`, but a refused message is not destroyed: it comes
  // back with the refusal's kind (this handle's slot in use, or the run over), to be sent another
  // way. Never waits.
  template <class M>
  requires MessageHandler<T, M> std::expected<void, Refused<M>> offer(
      M message, std::source_location loc = std::source_location::current()) {
    auto r = channel_.try_send(std::make_unique<Envelope<T, M>>(std::move(message), runtime::Span::current(), loc));
    if (r) return {};
    auto& refused = static_cast<Envelope<T, M>&>(*r.error().value);
    return std::unexpected(Refused<M>{r.error().kind, std::move(refused).take()});
  }

  // Posts a one-way message, waiting for room while this handle's slot is in use instead of
  // failing. Fails only when the task's run is over ("send failed because receiver is gone").
  // `waited` (optional) is set when the send had to wait. For forwarding loops (actask/connect.hpp);
  // never use it from a task's own handler towards a task that may be waiting on it.
  template <class M>
  requires MessageHandler<T, M> boost::asio::awaitable<std::expected<void, TaskSenderError>> send_waiting(
      M message, bool* waited = nullptr, std::source_location loc = std::source_location::current()) {
    MailboxBox<T> item = std::make_unique<Envelope<T, M>>(std::move(message), runtime::Span::current(), loc);
    for (;;) {
      auto r = channel_.try_send(std::move(item));
      if (r) co_return std::expected<void, TaskSenderError>{};
      if (r.error().kind == runtime::mpsc::SendErrorKind::Disconnected) {
        r.error().value.reset();
        co_return std::unexpected(TaskSenderError::err(detail::refusal_error(r.error().kind)));
      }
      item = std::move(r.error().value);
      if (waited) *waited = true;
      if (!co_await channel_.wait_for_room()) {
        item.reset();
        co_return std::unexpected(
            TaskSenderError::err(detail::refusal_error(runtime::mpsc::SendErrorKind::Disconnected)));
      }
    }
  }

  // Posts a request; returns the pending answer. Never waits.
  template <class M>
  requires RequestHandler<T, M> std::expected<runtime::oneshot::Receiver<Response<M>>, TaskSenderError> request(
      M message, std::source_location loc) {
    auto [tx, rx] = runtime::oneshot::channel<Response<M>>();
    Reply<Response<M>> reply(util::task_name_parts(message), std::move(tx), loc);
    auto r =
        post(std::make_unique<RequestEnvelope<T, M>>(std::move(message), runtime::Span::current(), std::move(reply)));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(rx);
  }

  // Posts a request and waits for its answer, without a time limit. Fails with the refusal's text,
  // or with "Reply channel was dropped" when the reply was released unanswered.
  template <class M>
  requires RequestHandler<T, M> boost::asio::awaitable<std::expected<Response<M>, GeneralError>> ask(
      M message, std::source_location loc = std::source_location::current()) {
    auto pending = request(std::move(message), loc);
    co_return co_await await_answer<Response<M>>(std::move(pending));
  }

  // The same pair for retrying requests (first post: `retries` = 0).
  template <class M>
  requires RetryHandler<T, M> std::expected<runtime::oneshot::Receiver<Response<M>>, TaskSenderError> try_request(
      std::uint64_t retries, M message, std::source_location loc) {
    auto [tx, rx] = runtime::oneshot::channel<Response<M>>();
    Reply<Response<M>> reply(util::task_name_parts(message), std::move(tx), loc);
    auto r = post(std::make_unique<RetryRequestEnvelope<T, M>>(runtime::Span::current(), std::move(message),
                                                               std::move(reply), retries));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(rx);
  }
  template <class M>
  requires RetryHandler<T, M> boost::asio::awaitable<std::expected<Response<M>, GeneralError>> try_ask(
      M message, std::source_location loc = std::source_location::current()) {
    auto pending = try_request(0, std::move(message), loc);
    co_return co_await await_answer<Response<M>>(std::move(pending));
  }

  // Re-posts a retrying request with its reply and counter, inside the current span.
  template <class M>
  requires RetryHandler<T, M> std::expected<void, GeneralError> try_post_retry(std::uint64_t retries, M message,
                                                                               Reply<Response<M>> reply) {
    auto r = post(std::make_unique<RetryRequestEnvelope<T, M>>(runtime::Span::current(), std::move(message),
                                                               std::move(reply), retries));
    if (!r) return std::unexpected(GeneralError(r.error().display()));
    return {};
  }

  // Puts a message taken out of the retry cycle back into the mailbox, keeping its counter. A
  // refusal is logged (WARN, with the caller's location) and reported as false.
  template <class M>
  requires RetryHandler<T, M>
  bool send_with_retry(M message, Reply<Response<M>> reply, std::uint64_t retries,
                       std::source_location loc = std::source_location::current()) {
    auto r = try_post_retry(retries, std::move(message), std::move(reply));
    if (r) return true;
    detail::log()->warn("Error Sending message from {}: {}", location_text(loc), r.error().display());
    return false;
  }

  // Starts a detached task that waits `delay`, then re-posts through `sender` inside `span`.
  template <class M>
  requires RetryHandler<T, M>
  static void schedule_retry(MailboxSender sender, std::chrono::nanoseconds delay, std::uint64_t retries, M message,
                             Reply<Response<M>> reply, runtime::Span span) {
    static constexpr std::source_location here = std::source_location::current();
    auto repost = [](MailboxSender sender, std::chrono::nanoseconds delay, std::uint64_t retries, M message,
                     Reply<Response<M>> reply) -> boost::asio::awaitable<void> {
      co_await runtime::sleep(delay);
      auto r = sender.try_post_retry(retries, std::move(message), std::move(reply));
      if (!r) detail::log()->warn("Error Sending message from {}: {}", location_text(here), r.error().display());
    };
    runtime::spawn(repost(std::move(sender), delay, retries, std::move(message), std::move(reply)), std::move(span))
        .detach();
  }

  bool is_closed() const { return channel_.is_closed(); }

 private:
  std::expected<void, TaskSenderError> post(MailboxBox<T> item) {
    auto r = channel_.try_send(std::move(item));
    if (r) return {};
    const auto kind = r.error().kind;
    r.error().value.reset();  // the refused item (and any reply in it) is released here
    return std::unexpected(TaskSenderError::err(detail::refusal_error(kind)));
  }

  template <class R>
  static boost::asio::awaitable<std::expected<R, GeneralError>> await_answer(
      std::expected<runtime::oneshot::Receiver<R>, TaskSenderError> pending) {
    if (!pending) co_return std::unexpected(GeneralError(pending.error().display()));
    auto answer = co_await pending->recv();
    if (!answer) co_return std::unexpected(GeneralError("Reply channel was dropped"));
    co_return std::move(*answer);
  }

  Channel channel_;
};

template <class T, class M>
boost::asio::awaitable<typename MailboxItem<T>::Result> RetryRequestEnvelope<T, M>::deliver(T& task) {
  runtime::Span span = std::move(span_);
  M message = std::move(message_);
  Reply<R> reply = std::move(reply_);
  const std::uint64_t retries = retries_;
  auto entered = span.enter();
  auto outcome = co_await task.handle_with_response_and_retry(std::move(message), retries, std::move(reply));
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  auto* retry = std::get_if<Retry<M, R>>(&*outcome);
  if (!retry) co_return typename MailboxItem<T>::Result{};
  const std::uint64_t next = retries == std::numeric_limits<std::uint64_t>::max() ? kMaxRetries : retries + 1;
  if (next < kMaxRetries) {
    MailboxSender<T> sender = task.task_sender().mailbox;
    MailboxSender<T>::schedule_retry(std::move(sender), retry->delay, next, std::move(retry->message),
                                     std::move(retry->reply), span);
    co_return typename MailboxItem<T>::Result{};
  }
  auto log = detail::log();
  if (log->should_log(spdlog::level::info))
    log->info("All retries failed in task {} for message {}", util::fmt_task_name(task),
              util::fmt_task_name(retry->message));
  co_return co_await task.on_retries_exhausted(std::move(retry->message), std::move(retry->reply));
}

// The handle of a task: its mailbox part, its stop channel and a watch on its status.
template <class T>
class TaskSender {
 public:
  TaskSender(MailboxSender<T> mailbox_part, runtime::mpsc::Sender<task::StopItem> stop_part, task::StatusWatch watch)
      : mailbox(std::move(mailbox_part)), stop_(std::move(stop_part)), status(std::move(watch)) {}

  MailboxSender<T> mailbox;

 private:
  runtime::mpsc::Sender<task::StopItem> stop_;

 public:
  task::StatusWatch status;

  // Asks the task to end its run loop before it takes another message. Never waits; fails with
  // `TaskSenderError::empty()` when the stop channel is full or the run is over.
  std::expected<void, TaskSenderError> stop() {
    if (stop_.try_send(task::StopItem{})) return {};
    return std::unexpected(TaskSenderError::empty());
  }

  template <class M>
  auto send(M message, std::source_location loc = std::source_location::current()) {
    return mailbox.send(std::move(message), loc);
  }
  template <class M>
  auto request(M message, std::source_location loc) {
    return mailbox.request(std::move(message), loc);
  }
  template <class M>
  auto ask(M message, std::source_location loc = std::source_location::current()) {
    return mailbox.ask(std::move(message), loc);
  }
  template <class M>
  auto try_request(std::uint64_t retries, M message, std::source_location loc) {
    return mailbox.try_request(retries, std::move(message), loc);
  }
  template <class M>
  auto try_ask(M message, std::source_location loc = std::source_location::current()) {
    return mailbox.try_ask(std::move(message), loc);
  }
  template <class M, class R>
  bool send_with_retry(M message, Reply<R> reply, std::uint64_t retries,
                       std::source_location loc = std::source_location::current()) {
    return mailbox.send_with_retry(std::move(message), std::move(reply), retries, loc);
  }
};

}  // namespace actask::task_sender

namespace actask {
using task_sender::Reply;
using task_sender::TaskSender;
}  // namespace actask
