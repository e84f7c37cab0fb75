// Per-task context carried by the task's executor.
//
// Every task spawned on the runtime runs on a `TaskExecutor` (runtime/task_executor.hpp), which
// holds the task's `TaskContext`. Each time the executor runs a piece of the task (its first step
// and every resumption after a suspension), it makes that context the thread's current one for the
// duration of the step, so task-local state (the current span) follows the task across worker
// threads.
#pragma once

#include <memory>
#include <utility>

#include "runtime/span.hpp"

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

}  // namespace runtime
