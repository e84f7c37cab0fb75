#include "runtime/span.hpp"

#include <atomic>

#include "runtime/context.hpp"

namespace runtime {

namespace {
thread_local TaskContext* tls_context = nullptr;
thread_local Span tls_span;
std::atomic<std::uint64_t> next_span_id{1};

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}
const Span::Fields& empty_fields() {
  static const Span::Fields empty;
  return empty;
}
}  // namespace

TaskContext* TaskContext::current() { return tls_context; }

TaskContext::Scope::Scope(TaskContext* ctx) : previous_(tls_context) { tls_context = ctx; }
TaskContext::Scope::~Scope() { tls_context = previous_; }

Span Span::make(std::string name, std::string target, Fields fields) {
  Span s;
  s.data_ = std::make_shared<const Data>(Data{next_span_id.fetch_add(1, std::memory_order_relaxed), std::move(name),
                                              std::move(target), std::move(fields), current()});
  return s;
}

Span Span::current() {
  if (tls_context) return tls_context->span;
  return tls_span;
}

const std::string& Span::name() const { return data_ ? data_->name : empty_text(); }
const std::string& Span::target() const { return data_ ? data_->target : empty_text(); }
const Span::Fields& Span::fields() const { return data_ ? data_->fields : empty_fields(); }

Span::Entered::Entered(const Span& s) {
  if (tls_context) {
    ctx_ = tls_context->shared_from_this();
    previous_ = std::exchange(ctx_->span, s);
  } else {
    previous_ = std::exchange(tls_span, s);
  }
}

Span::Entered::~Entered() {
  if (ctx_) {
    ctx_->span = std::move(previous_);
  } else {
    tls_span = std::move(previous_);
  }
}

}  // namespace runtime
