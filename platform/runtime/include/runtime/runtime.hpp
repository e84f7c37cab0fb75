// The module runtime: worker threads, each running an Asio scheduler of its own, that every actor
// of the process runs on.
//
// Each worker owns one io_context. A task is placed on one worker when it is spawned and runs
// there for its whole life: work it hands to itself or to another task of the same worker never
// takes a lock shared by every worker nor wakes a sleeping one; only a hand-off to another worker
// does. A task spawned from a worker stays on that worker; one spawned from any other thread goes
// to the workers in turn, unless the thread has set a `Home`.
//
// There is no hidden global runtime: whoever owns the process's runtime (the client, a test, a
// benchmark) builds one explicitly and hands it (or its executor) to what it starts. Destroying a
// runtime stops its workers, joins them and destroys the work that was still pending on it; never
// destroy it from one of its own workers.
//
// Code running on a worker thread can find its runtime with `Runtime::current()`; `runtime::spawn`
// (runtime/spawn.hpp) uses it.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

class Runtime {
 public:
  explicit Runtime(std::size_t threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The runtime whose worker runs the calling thread, or null.
  static Runtime* current();

  // The first worker's context, for what belongs to no task in particular (sockets and timers of a
  // test, a helper strand).
  boost::asio::io_context& context();
  boost::asio::io_context::executor_type executor() { return context().get_executor(); }
  // The context of the worker a new task goes to: the calling worker's own when called on a worker
  // of this runtime, else the next worker in turn.
  boost::asio::io_context& context_for_task();
  // The next worker's context in turn, whatever thread calls: for a piece of work that should run
  // beside the calling worker's tasks rather than queue behind them.
  boost::asio::io_context& next_context();
  std::size_t threads() const { return workers_.size(); }

  // Stops the workers and joins them, but keeps every context and the work still queued on it:
  // what other threads still hold of it (an executor, a waiter that another runtime's task will
  // wake) stays valid, and work handed to it from then on is kept and never runs. For an owner that
  // must end its threads at a given point while other threads may still finish work into it, such
  // as an interpreter's exit. Calling it again does nothing; never call it from one of its workers.
  void stop();

  // While a `Home` lives, the tasks that its thread spawns on the runtime go to one worker: the
  // calling worker's own on a worker, else the next in turn. An owner that starts a group of tasks
  // which mostly talk to one another keeps them together this way; what they spawn later stays with
  // them. Homes nest: the innermost one holds.
  class Home {
   public:
    explicit Home(Runtime& rt);
    // On the given worker's context, such as the one a group of tasks was placed on before: what
    // this thread spawns or awaits joins them there. A context that is none of `rt`'s workers' is
    // not used: the home is then chosen as by `Home(rt)`.
    Home(Runtime& rt, boost::asio::io_context& ctx);
    ~Home();
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;
    boost::asio::io_context& context() const { return *ctx_; }

   private:
    Runtime* previous_runtime_;
    boost::asio::io_context* previous_context_;
    boost::asio::io_context* ctx_;
  };

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace runtime
