// The module runtime: a multi-threaded Asio scheduler that every actor of the process runs on.
//
// `Runtime::global()` is built on first use (one worker per hardware thread, at least two) and lives
// until the process ends; it is never torn down, so no static destructor joins its threads. Tests
// may build runtimes of their own; destroying one stops its workers and destroys the work that was
// still pending on it.
//
// Code running on a worker thread can find its runtime with `Runtime::current()`; spawning
// (runtime/spawn.hpp) uses it, falling back to the global runtime.
#pragma once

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

  static Runtime& global();
  // The runtime whose worker runs the calling thread, or null.
  static Runtime* current();
  // `current()`, or the global runtime.
  static Runtime& current_or_global();

  boost::asio::io_context& context() { return ctx_; }
  boost::asio::io_context::executor_type executor() { return ctx_.get_executor(); }
  std::size_t threads() const { return threads_.size(); }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace runtime
