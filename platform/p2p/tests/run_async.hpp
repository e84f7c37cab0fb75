// Runs a test coroutine on a fresh io_context with a hard deadline, so a fault shows as a failure
// and never as a hung test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <exception>
#include <functional>

#include "p2p/byte_stream.hpp"

// Fatal assertions for test coroutines (Task<void>): gtest's ASSERT_* end with `return`, which a
// coroutine cannot use. These record the same fatal failure and `co_return`, so a failed set-up
// fails the test instead of ending it quietly. Messages stream as usual: CO_ASSERT_TRUE(c) << why.
#define P2P_CO_FATAL_FAILURE_(message) co_return GTEST_MESSAGE_(message, ::testing::TestPartResult::kFatalFailure)
#define CO_ASSERT_TRUE(condition) GTEST_TEST_BOOLEAN_(condition, #condition, false, true, P2P_CO_FATAL_FAILURE_)
#define CO_ASSERT_FALSE(condition) GTEST_TEST_BOOLEAN_(!(condition), #condition, true, false, P2P_CO_FATAL_FAILURE_)
#define CO_ASSERT_EQ(a, b) GTEST_ASSERT_(::testing::internal::EqHelper::Compare(#a, #b, a, b), P2P_CO_FATAL_FAILURE_)
#define CO_ASSERT_GE(a, b) GTEST_ASSERT_(::testing::internal::CmpHelperGE(#a, #b, a, b), P2P_CO_FATAL_FAILURE_)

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
  // What the test's end posted (a swarm destroyed off its strand posts its close) runs now, so that
  // connections close and their tasks end instead of waiting on signals forever.
  io.restart();
  for (int i = 0; i < 10'000 && io.poll() > 0; ++i) {
  }
  ASSERT_TRUE(done) << "test coroutine did not finish within " << limit.count() << " s";
  if (error) std::rethrow_exception(error);
}

// Looks at `done` every 10 ms, on the caller's executor, until it holds or `limit` has passed: for
// what the test's other coroutines record (an Identify answer, a relay event). Never for measuring
// time; the limit is a bound on a fault. `done` lives until the co_await ends.
template <class Done>
Task<bool> eventually(const Done& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto ex = co_await asio::this_coro::executor;
  asio::steady_timer pause(ex);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) co_return done();
    pause.expires_after(std::chrono::milliseconds(10));
    co_await pause.async_wait(asio::use_awaitable);
  }
  co_return true;
}

}  // namespace p2p::test
