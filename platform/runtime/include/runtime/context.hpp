// Per-task context carried by the task's executor.
//
// Every task spawned on the runtime runs on a `ContextExecutor`: the task's strand plus a shared
// `TaskContext`. Each time the executor runs a piece of the task (its first step and every
// resumption after a suspension), it makes that context the thread's current one for the duration
// of the step, so task-local state (the current span) follows the task across worker threads.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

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

template <class Inner>
class ContextExecutor {
 public:
  ContextExecutor(Inner inner, std::shared_ptr<TaskContext> ctx) : inner_(std::move(inner)), ctx_(std::move(ctx)) {}

  template <class P>
  requires boost::asio::can_query<const Inner&, const P&>::value decltype(auto) query(const P& p) const noexcept {
    return boost::asio::query(inner_, p);
  }

  template <class P>
  requires boost::asio::can_require<const Inner&, const P&>::value auto require(const P& p) const {
    using R = std::decay_t<decltype(boost::asio::require(inner_, p))>;
    return ContextExecutor<R>(boost::asio::require(inner_, p), ctx_);
  }

  template <class P>
  requires boost::asio::can_prefer<const Inner&, const P&>::value auto prefer(const P& p) const {
    using R = std::decay_t<decltype(boost::asio::prefer(inner_, p))>;
    return ContextExecutor<R>(boost::asio::prefer(inner_, p), ctx_);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute([ctx = ctx_, fn = std::forward<F>(f)]() mutable {
      TaskContext::Scope scope(ctx.get());
      std::move(fn)();
    });
  }

  friend bool operator==(const ContextExecutor& a, const ContextExecutor& b) noexcept {
    return a.inner_ == b.inner_ && a.ctx_ == b.ctx_;
  }
  friend bool operator!=(const ContextExecutor& a, const ContextExecutor& b) noexcept { return !(a == b); }

  const Inner& inner() const { return inner_; }
  const std::shared_ptr<TaskContext>& context() const { return ctx_; }

 private:
  Inner inner_;
  std::shared_ptr<TaskContext> ctx_;
};

}  // namespace runtime
