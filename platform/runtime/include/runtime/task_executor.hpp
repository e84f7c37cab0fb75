// The executor of a task: the task's strand and its context, in one state that every copy shares.
//
// Every task spawned on the runtime runs on a `TaskExecutor`. Each piece of the task that it runs
// (the first step and every resumption after a suspension) runs on the task's strand with the
// task's context as the thread's current one (runtime/context.hpp), so task-local state such as the
// current span follows the task across worker threads.
//
// A copy is a shared pointer to that state and the properties that requirements and preferences
// set on it: whether it may block (`blocking.possibly`, the default, or `never`), its relationship
// (`fork` or `continuation`) and whether it counts as outstanding work of the worker
// (`outstanding_work.tracked`, when the strand runs on an io_context). That fits inside a
// type-erased executor (`any_io_executor`), so each awaitable frame, each asynchronous operation
// and each post that holds the task's executor stores it without an allocation; the strand with
// those properties is built once per task, not per copy. The other queries go to the strand.
//
// Copies of one task's executor compare equal whatever their properties (as copies of one strand
// do); executors of different tasks never do.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include "runtime/context.hpp"
#include "runtime/span.hpp"

namespace runtime {

template <class Strand>
class TaskExecutor {
  using Blocking = boost::asio::execution::blocking_t;
  using Relationship = boost::asio::execution::relationship_t;
  using OutstandingWork = boost::asio::execution::outstanding_work_t;

  // Whether the strand's inner executor counts outstanding work (the io_context's does).
  static constexpr bool kCountsWork = requires(const Strand& s) {
    s.get_inner_executor().on_work_started();
    s.get_inner_executor().on_work_finished();
  };

  enum Property : std::uint8_t { kNever = 1, kContinuation = 2, kTracked = 4 };

  struct State : TaskContext {
    State(const Strand& s, Span span)
        : TaskContext(std::move(span)),
          strands{s, boost::asio::require(s, boost::asio::execution::blocking.never),
                  boost::asio::prefer(s, boost::asio::execution::relationship.continuation),
                  boost::asio::prefer(boost::asio::require(s, boost::asio::execution::blocking.never),
                                      boost::asio::execution::relationship.continuation)} {}
    // The task's strand with each combination of the properties that change how it runs work,
    // indexed by `kNever | kContinuation`.
    std::array<Strand, 4> strands;
  };

 public:
  // A new task's executor on `strand`, whose context starts in `span`.
  explicit TaskExecutor(const Strand& strand, Span span = {})
      : state_(std::make_shared<State>(strand, std::move(span))) {}

  TaskExecutor(const TaskExecutor& o) noexcept : state_(o.state_), properties_(o.properties_) { work_started(); }
  TaskExecutor(TaskExecutor&& o) noexcept : state_(std::move(o.state_)), properties_(o.properties_) {}
  TaskExecutor& operator=(const TaskExecutor& o) noexcept {
    if (this != &o) *this = TaskExecutor(o);
    return *this;
  }
  TaskExecutor& operator=(TaskExecutor&& o) noexcept {
    if (this != &o) {
      work_finished();
      state_ = std::move(o.state_);
      properties_ = o.properties_;
    }
    return *this;
  }
  ~TaskExecutor() { work_finished(); }

  template <class F>
  void execute(F&& f) const {
    strand_now().execute([state = state_, fn = std::forward<F>(f)]() mutable {
      TaskContext::Scope scope(state.get());
      std::move(fn)();
    });
  }

  // The task's strand, as it runs work without the properties set on this copy.
  const Strand& strand() const noexcept { return state_->strands[0]; }
  // Whether the calling thread is running a step of this task.
  bool running_in_this_thread() const noexcept { return strand().running_in_this_thread(); }

  Blocking query(Blocking) const noexcept {
    return (properties_ & kNever) ? Blocking(boost::asio::execution::blocking.never)
                                  : Blocking(boost::asio::execution::blocking.possibly);
  }
  Relationship query(Relationship) const noexcept {
    return (properties_ & kContinuation) ? Relationship(boost::asio::execution::relationship.continuation)
                                         : Relationship(boost::asio::execution::relationship.fork);
  }
  OutstandingWork query(OutstandingWork) const noexcept {
    return (properties_ & kTracked) ? OutstandingWork(boost::asio::execution::outstanding_work.tracked)
                                    : OutstandingWork(boost::asio::execution::outstanding_work.untracked);
  }
  template <class P>
  requires(!std::is_same_v<P, Blocking> && !std::is_same_v<P, Relationship> && !std::is_same_v<P, OutstandingWork> &&
           boost::asio::can_query<const Strand&, const P&>::value) decltype(auto) query(const P& p) const noexcept {
    return boost::asio::query(strand(), p);
  }

  TaskExecutor require(Blocking::possibly_t) const noexcept { return with(properties_ & ~kNever); }
  TaskExecutor require(Blocking::never_t) const noexcept { return with(properties_ | kNever); }
  TaskExecutor require(Relationship::fork_t) const noexcept { return with(properties_ & ~kContinuation); }
  TaskExecutor require(Relationship::continuation_t) const noexcept { return with(properties_ | kContinuation); }
  TaskExecutor require(OutstandingWork::untracked_t) const noexcept { return with(properties_ & ~kTracked); }
  TaskExecutor require(OutstandingWork::tracked_t) const noexcept requires kCountsWork {
    return with(properties_ | kTracked);
  }

  friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept { return a.state_ == b.state_; }
  friend bool operator!=(const TaskExecutor& a, const TaskExecutor& b) noexcept { return !(a == b); }

 private:
  TaskExecutor(std::shared_ptr<State> state, unsigned properties) noexcept
      : state_(std::move(state)), properties_(static_cast<std::uint8_t>(properties)) {
    work_started();
  }
  TaskExecutor with(unsigned properties) const noexcept { return TaskExecutor(state_, properties); }

  const Strand& strand_now() const noexcept { return state_->strands[properties_ & (kNever | kContinuation)]; }

  void work_started() const noexcept {
    if constexpr (kCountsWork) {
      if (state_ && (properties_ & kTracked)) strand().get_inner_executor().on_work_started();
    }
  }
  void work_finished() const noexcept {
    if constexpr (kCountsWork) {
      if (state_ && (properties_ & kTracked)) strand().get_inner_executor().on_work_finished();
    }
  }

  std::shared_ptr<State> state_;
  std::uint8_t properties_ = 0;
};

}  // namespace runtime
