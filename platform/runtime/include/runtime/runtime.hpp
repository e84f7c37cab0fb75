// The module runtime: a multi-threaded Asio scheduler that every actor of the process runs on.
//
// There is no hidden global runtime: whoever owns the process's runtime (the client, a test, a
// benchmark) builds one explicitly and hands it (or its executor) to what it starts. Destroying a
// runtime stops its workers, joins them and destroys the work that was still pending on it; never
// destroy it from one of its own workers.
//
// Code running on a worker thread can find its runtime with `Runtime::current()`; `runtime::spawn`
// (runtime/spawn.hpp) uses it.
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

  // The runtime whose worker runs the calling thread, or null.
  static Runtime* current();

  boost::asio::io_context& context() { return ctx_; }
  boost::asio::io_context::executor_type executor() { return ctx_.get_executor(); }
  std::size_t threads() const { return threads_.size(); }

 private:
  boost::asio::io_context ctx_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace runtime
