#include "runtime/runtime.hpp"

#include <algorithm>
#include <exception>

#include <boost/system/system_error.hpp>

#include "runtime/log.hpp"
#include "runtime/spawn.hpp"

namespace runtime {

namespace {
thread_local Runtime* tls_runtime = nullptr;
}

Runtime::Runtime(std::size_t threads) : guard_(boost::asio::make_work_guard(ctx_)) {
  const std::size_t n = std::max<std::size_t>(threads, 1);
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    threads_.emplace_back([this] {
      tls_runtime = this;
      for (;;) {
        try {
          ctx_.run();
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

Runtime::~Runtime() {
  guard_.reset();
  ctx_.stop();
  for (auto& t : threads_) t.join();
}

Runtime* Runtime::current() { return tls_runtime; }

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
