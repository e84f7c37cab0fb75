// Per-task context carried by the task's executor.
//
// Every task spawned on the runtime runs on a `ContextExecutor`: the task's strand plus a shared
// `TaskContext`. Each time the executor runs a piece of the task (its first step and every
// resumption after a suspension), it makes that context the thread's current one for the duration
// of the step, so task-local state (the current span) follows the task across worker threads.
#pragma once

#include <memory>
#include <utility>

#include "runtime/span.hpp"
#include "runtime/wrapped_executor.hpp"

namespace runtime {

struct TaskContext : std::enable_shared_from_this<TaskContext> {
  explicit TaskContext(Span s = {}) : span(std::move(s)) {}
  Span span;

  // The context of the task running on this thread, or null.
  static TaskContext* current();

  class Scope {
   public:
    explicit Scope(TaskContext* ctx);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    TaskContext* previous_;
  };
};

// Runs each piece of work with the task's context as the thread's current one.
struct InTaskContext {
  InTaskContext(std::shared_ptr<TaskContext> c) : ctx(std::move(c)) {}
  template <class Inner, class F>
  void operator()(const Inner& inner, F&& f) const {
    inner.execute([ctx = ctx, fn = std::forward<F>(f)]() mutable {
      TaskContext::Scope scope(ctx.get());
      std::move(fn)();
    });
  }
  friend bool operator==(const InTaskContext&, const InTaskContext&) = default;

  std::shared_ptr<TaskContext> ctx;
};

template <class Inner>
using ContextExecutor = WrappedExecutor<Inner, InTaskContext>;

}  // namespace runtime
