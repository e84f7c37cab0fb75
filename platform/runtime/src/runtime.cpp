#include "runtime/runtime.hpp"

#include <algorithm>
#include <exception>

#include <boost/system/system_error.hpp>

#include "runtime/log.hpp"
#include "runtime/spawn.hpp"

namespace runtime {

namespace {
thread_local Runtime* tls_runtime = nullptr;
thread_local boost::asio::io_context* tls_context = nullptr;
thread_local Runtime* tls_home_runtime = nullptr;
thread_local boost::asio::io_context* tls_home_context = nullptr;

// One worker's scheduler. Only its own thread runs it (the hint lets Asio queue the work a handler
// hands to its own worker without the lock and without waking anyone); other threads may still
// post to it. Its services can be shut down before any context of the runtime is destroyed.
class WorkerContext : public boost::asio::io_context {
 public:
  WorkerContext() : boost::asio::io_context(1) {}
  using boost::asio::io_context::shutdown;
};
}  // namespace

struct Runtime::Worker {
  WorkerContext ctx;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{ctx.get_executor()};
  std::thread thread;
};

Runtime::Runtime(std::size_t threads) {
  const std::size_t n = std::max<std::size_t>(threads, 1);
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) workers_.push_back(std::make_unique<Worker>());
  for (auto& w : workers_) {
    w->thread = std::thread([this, ctx = &w->ctx] {
      tls_runtime = this;
      tls_context = ctx;
      for (;;) {
        try {
          ctx->run();
          return;
        } catch (const std::exception& e) {
          // A completion handler threw outside any task boundary: keep the worker alive.
          log::get("runtime")->error("Uncaught exception in runtime worker: {}", e.what());
        } catch (...) {
          log::get("runtime")->error("Uncaught exception in runtime worker");
        }
      }
    });
  }
}

void Runtime::stop() {
  for (auto& w : workers_) {
    w->guard.reset();
    w->ctx.stop();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
}

Runtime::~Runtime() {
  stop();
  // Pending work of one worker may own sockets and timers of another: destroy every worker's
  // pending work while every context still exists.
  for (auto& w : workers_) w->ctx.shutdown();
}

boost::asio::io_context& Runtime::context() { return workers_.front()->ctx; }

boost::asio::io_context& Runtime::context_for_task() {
  if (tls_runtime == this && tls_context) return *tls_context;
  if (tls_home_runtime == this) return *tls_home_context;
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->ctx;
}

boost::asio::io_context& Runtime::next_context() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->ctx;
}

Runtime* Runtime::current() { return tls_runtime; }

Runtime::Home::Home(Runtime& rt) : Home(rt, rt.context_for_task()) {}

Runtime::Home::Home(Runtime& rt, boost::asio::io_context& ctx)
    : previous_runtime_(tls_home_runtime), previous_context_(tls_home_context), ctx_(nullptr) {
  for (auto& w : rt.workers_)
    if (&w->ctx == &ctx) ctx_ = &ctx;
  if (!ctx_) ctx_ = &rt.context_for_task();  // not one of its workers: as `Home(rt)`
  tls_home_runtime = &rt;
  tls_home_context = ctx_;
}

Runtime::Home::~Home() {
  tls_home_runtime = previous_runtime_;
  tls_home_context = previous_context_;
}

namespace detail {

void report_spawn_outside_runtime() noexcept {
  log::get("runtime")->error("Task spawned outside any runtime; it does not run");
}

void report_task_exception(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& err) {
    if (err.code() == boost::asio::error::operation_aborted) return;  // the task was cancelled
    log::get("runtime")->error("Spawned task failed: {}", err.what());
  } catch (const std::exception& err) {
    log::get("runtime")->error("Spawned task failed: {}", err.what());
  } catch (...) {
    log::get("runtime")->error("Spawned task failed with an unknown exception");
  }
}

}  // namespace detail

}  // namespace runtime
