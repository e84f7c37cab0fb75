// The reply handle of a request.
//
// A `Reply<R>` is made by the requester, travels inside the request to the answering task and is
// answered once with `std::move(reply).send(value)`. It is move-only with one owner at a time and
// may be answered from any task or thread. `send` never fails towards its caller: when the requester
// has stopped waiting it logs one ERROR (target "actask::task_sender") and drops the value.
//
// A reply released unanswered (its handler returned without answering, its request was refused
// or discarded undelivered, its holder went away) first releases the requester, whose wait ends
// with "Reply channel was dropped", and then logs one ERROR "Reply not sent, called from
// {location}". That report never ends the task, the thread or the process.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "actask/util.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"

namespace actask::task_sender {

inline std::string location_text(const std::source_location& loc) {
  return fmt::format("{}:{}:{}", loc.file_name(), loc.line(), loc.column());
}

class ReplyGuard {
 public:
  explicit ReplyGuard(std::source_location loc) : location_(loc) {}
  ReplyGuard(ReplyGuard&& o) noexcept
      : location_(o.location_), replied_(o.replied_), armed_(std::exchange(o.armed_, false)) {}
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ReplyGuard& operator=(ReplyGuard&&) = delete;
  ~ReplyGuard() {
    if (armed_ && !replied_)
      runtime::log::get("actask::task_sender")->error("Reply not sent, called from {}", location_text(location_));
  }
  void mark_replied() { replied_ = true; }
  bool replied() const { return replied_; }
  const std::source_location& location() const { return location_; }

 private:
  std::source_location location_;
  bool replied_ = false;
  bool armed_ = true;
};

template <class R>
class Reply {
 public:
  using value_type = R;

  // A request named by its parts has its text written only if a report shows it.
  Reply(util::TaskName description, runtime::oneshot::Sender<R> sender, std::source_location location)
      : guard_(location), description_(std::move(description)), location_(location), sender_(std::move(sender)) {}
  Reply(Reply&&) noexcept = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  Reply& operator=(Reply&&) = delete;
  // Members are released in reverse order: the channel first (waking the requester), then the
  // texts, then the guard.
  ~Reply() = default;

  // Answers the request. Consumes the reply's right to answer; never reports a failure.
  void send(R value) && {
    guard_.mark_replied();
    auto sender = std::move(sender_);
    auto r = sender.send(std::move(value));
    if (r) return;
    auto log = runtime::log::get("actask::task_sender");
    if (!log->should_log(spdlog::level::err)) return;
    const R& returned = r.error();
    log->error("Error replying message {} sent from {} answered from Task : {} Return msg: {}", description(),
               location_text(location_), task_debug(), util::fmt_task_name(returned));
  }

  // Set by the delivery step to the answering task's display name (or its parts).
  void set_task(util::TaskName name) { task_.emplace(std::move(name)); }
  std::optional<std::string> task() const { return task_ ? std::optional(task_->text()) : std::nullopt; }
  std::string description() const { return description_.text(); }
  const std::source_location& location() const { return location_; }

  // The answering task in debug form: None, or Some("name") quoted and escaped.
  std::string task_debug() const {
    const auto name = task();
    return name ? fmt::format("Some({:?})", *name) : "None";
  }

 private:
  ReplyGuard guard_;
  util::TaskName description_;
  std::optional<util::TaskName> task_;
  std::source_location location_;
  runtime::oneshot::Sender<R> sender_;
};

}  // namespace actask::task_sender
