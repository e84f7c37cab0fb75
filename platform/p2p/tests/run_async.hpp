// Runs a test coroutine on a fresh io_context with a hard deadline, so a fault shows as a failure
// and never as a hung test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>

#include "p2p/byte_stream.hpp"

namespace p2p::test {

inline void run_async(std::function<Task<void>(asio::io_context&)> body,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::io_context io;
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, body(io), [&](std::exception_ptr e) {
    done = true;
    error = e;
    io.stop();
  });
  io.run_for(limit);
  ASSERT_TRUE(done) << "test coroutine did not finish within " << limit.count() << " s";
  if (error) std::rethrow_exception(error);
}

}  // namespace p2p::test
