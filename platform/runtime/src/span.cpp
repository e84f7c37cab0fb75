#include "runtime/span.hpp"

#include <atomic>

#include "runtime/context.hpp"

namespace runtime {

namespace {
thread_local TaskContext* tls_task_context = nullptr;
thread_local Span tls_span;
std::atomic<std::uint64_t> next_span_id{1};
std::atomic<SpanSink*> installed_sink{nullptr};

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}
const Span::Fields& empty_fields() {
  static const Span::Fields empty;
  return empty;
}
const std::shared_ptr<void>& empty_state() {
  static const std::shared_ptr<void> empty;
  return empty;
}

// Busy time for the sink that recorded `s`, if any.
void enter_span(const Span& s) {
  if (SpanSink* sink = s.sink()) sink->enter(s.sink_state().get());
}
void leave_span(const Span& s) {
  if (SpanSink* sink = s.sink()) sink->leave(s.sink_state().get());
}
}  // namespace

void install_span_sink(SpanSink* sink) { installed_sink.store(sink, std::memory_order_release); }

TaskContext* TaskContext::current() { return tls_task_context; }

// A step of a task runs with the task's span entered.
TaskContext::Scope::Scope(TaskContext* ctx) : previous_(tls_task_context) {
  tls_task_context = ctx;
  if (ctx) enter_span(ctx->span);
}
TaskContext::Scope::~Scope() {
  if (tls_task_context) leave_span(tls_task_context->span);
  tls_task_context = previous_;
}

Span Span::make(std::string name, std::string target, Fields fields) {
  // Built in place (no temporary to move from).
  auto data = std::make_shared<Data>(next_span_id.fetch_add(1, std::memory_order_relaxed), std::move(name),
                                     std::move(target), std::move(fields), current());
  Data& d = *data;
  Span s;
  s.data_ = std::move(data);  // moved, not copied: no reference count traffic on the common path
  if (SpanSink* sink = installed_sink.load(std::memory_order_acquire)) {
    if (auto state = sink->open(s)) {
      d.sink = sink;
      d.sink_state = std::move(state);
    }
  }
  return s;
}

Span Span::current() {
  if (tls_task_context) return tls_task_context->span;
  return tls_span;
}

const std::string& Span::name() const { return data_ ? data_->name : empty_text(); }
const std::string& Span::target() const { return data_ ? data_->target : empty_text(); }
const Span::Fields& Span::fields() const { return data_ ? data_->fields : empty_fields(); }
const std::shared_ptr<void>& Span::sink_state() const { return data_ ? data_->sink_state : empty_state(); }

// Inside a task the span replaces the task's current one for the rest of the step and the steps
// after, so it is the one entered and the one it replaced is left; outside a task it is entered
// for the life of the guard, within whatever is already entered on the thread.
Span::Entered::Entered(const Span& s) {
  if (tls_task_context) {
    ctx_ = tls_task_context->shared_from_this();
    previous_ = std::exchange(ctx_->span, s);
    enter_span(s);
    leave_span(previous_);
  } else {
    previous_ = std::exchange(tls_span, s);
    enter_span(s);
  }
}

Span::Entered::~Entered() {
  if (ctx_) {
    if (tls_task_context == ctx_.get()) {  // not when the task is torn down outside its steps
      enter_span(previous_);
      leave_span(ctx_->span);
    }
    ctx_->span = std::move(previous_);
  } else {
    leave_span(tls_span);
    tls_span = std::move(previous_);
  }
}

}  // namespace runtime
