// Running a task on an executor and waiting for it (the piece behind the streams' hops to their
// connection's strand and the swarm's hand-offs): from the executor itself, inline, it runs inside
// the caller, which goes on ahead of what is already queued there; spawned, its result comes back
// through the queue; from elsewhere it waits its turn there, and the caller resumes on its own
// executor. An exception reaches the caller, or becomes an error of kind Other with `run_on`.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "../src/guarded.hpp"

namespace run_there_test {
namespace {

using namespace p2p;
using Strand = asio::strand<asio::io_context::executor_type>;

// What the task saw: whether it ran on `there`, and whether a handler queued on `there` before the
// call had run by then; what the caller saw when it resumed: the same, and where it resumed.
struct Seen {
  bool task_on_there = false;
  bool queued_ran_before_task = false;
  bool queued_ran_before_resume = false;
  bool caller_back_home = false;
};

Task<Result<int>> observe(Strand there, std::shared_ptr<bool> queued_ran, Seen* seen) {
  seen->task_on_there = there.running_in_this_thread();
  seen->queued_ran_before_task = *queued_ran;
  co_return 7;
}

TEST(RunThere, InlineOnlyWhenAskedAndAlreadyThere) {
  struct Case {
    const char* name;
    bool caller_on_there;
    bool inline_there;
    bool queued_before_task;
    bool queued_before_resume;
  };
  const Case cases[] = {
      {"caller there, inline", true, true, false, false},
      {"caller there, spawned", true, false, false, true},
      {"caller elsewhere, inline asked", false, true, true, true},
      {"caller elsewhere, spawned", false, false, true, true},
  };
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread t1([&] { io.run(); }), t2([&] { io.run(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Strand there = asio::make_strand(io);
    const Strand home = c.caller_on_there ? there : asio::make_strand(io);
    Seen seen;
    auto queued_ran = std::make_shared<bool>(false);
    auto done = asio::co_spawn(
        home,
        [](Strand there, Strand home, std::shared_ptr<bool> queued_ran, Seen* seen,
           bool inline_there) -> Task<Result<int>> {
          asio::post(there, [queued_ran] { *queued_ran = true; });
          auto task = observe(there, queued_ran, seen);
          auto r = co_await detail::run_on(asio::any_io_executor(there), std::move(task), "observing", inline_there);
          seen->queued_ran_before_resume = *queued_ran;
          seen->caller_back_home = home.running_in_this_thread();
          co_return r;
        }(there, home, queued_ran, &seen, c.inline_there),
        asio::use_future);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = done.get();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, 7);
    EXPECT_TRUE(seen.task_on_there);
    EXPECT_EQ(seen.queued_ran_before_task, c.queued_before_task);
    EXPECT_EQ(seen.queued_ran_before_resume, c.queued_before_resume);
    EXPECT_TRUE(seen.caller_back_home);
  }
  work.reset();
  t1.join();
  t2.join();
}

Task<Result<int>> throws() {
  throw std::runtime_error("boom");
  co_return 0;
}

TEST(RunThere, AnExceptionReachesTheCallerOrBecomesAnError) {
  for (const bool inline_there : {true, false}) {
    SCOPED_TRACE(inline_there ? "inline" : "spawned");
    asio::io_context io;
    const Strand there = asio::make_strand(io);
    auto raw = asio::co_spawn(
        there,
        [](Strand there, bool inline_there) -> Task<std::string> {
          try {
            (void)co_await detail::run_there(asio::any_io_executor(there), throws(), inline_there);
          } catch (const std::runtime_error& e) {
            co_return e.what();
          }
          co_return "no exception";
        }(there, inline_there),
        asio::use_future);
    auto guarded = asio::co_spawn(
        there,
        [](Strand there, bool inline_there) -> Task<Result<int>> {
          co_return co_await detail::run_on(asio::any_io_executor(there), throws(), "counting", inline_there);
        }(there, inline_there),
        asio::use_future);
    io.run_for(std::chrono::seconds(10));
    ASSERT_EQ(raw.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(raw.get(), "boom");
    ASSERT_EQ(guarded.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    auto r = guarded.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_NE(r.error().display().find("counting failed: boom"), std::string::npos) << r.error().display();
  }
}

}  // namespace
}  // namespace run_there_test
