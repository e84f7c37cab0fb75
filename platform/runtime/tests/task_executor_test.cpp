// A task's executor: what a type-erased copy of it costs, what its properties do and which copies
// compare equal.
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "runtime/spawn.hpp"
#include "test_support.hpp"

namespace task_executor_test {

namespace asio = boost::asio;
namespace execution = boost::asio::execution;
using asio::any_io_executor;
using asio::awaitable;

// The task's executor as every awaitable frame and every operation of the task holds it, and as
// the requirements and preferences that Asio's operations apply to it leave it.
struct Variant {
  std::string name;
  any_io_executor ex;
};
static std::vector<Variant> variants_of(const any_io_executor& ex) {
  return {
      {"as held", ex},
      {"blocking.never", asio::require(ex, execution::blocking.never)},
      {"blocking.possibly", asio::prefer(ex, execution::blocking.possibly)},
      {"outstanding_work.tracked", asio::prefer(ex, execution::outstanding_work.tracked)},
      {"outstanding_work.untracked", asio::prefer(ex, execution::outstanding_work.untracked)},
      {"relationship.continuation", asio::prefer(ex, execution::relationship.continuation)},
      {"relationship.fork", asio::prefer(ex, execution::relationship.fork)},
      {"never, tracked, continuation",
       asio::prefer(asio::require(ex, execution::blocking.never), execution::outstanding_work.tracked,
                    execution::relationship.continuation)},
  };
}

static awaitable<any_io_executor> own_executor() { co_return co_await asio::this_coro::executor; }

// A type-erased executor keeps a small target inside itself and puts a larger one on the heap, so
// a target stored within the erased object's own bytes is one whose copy did not allocate.
TEST(TaskExecutor, FitsInsideATypeErasedExecutorWhateverItsProperties) {
  runtime::test::RuntimeFixture f;
  const auto held = f.run(own_executor());
  for (const auto& v : variants_of(held)) {
    SCOPED_TRACE(v.name);
    const auto* target = v.ex.target<runtime::Executor>();
    ASSERT_NE(target, nullptr);
    const auto* at = reinterpret_cast<const char*>(target);
    const auto* begin = reinterpret_cast<const char*>(&v.ex);
    EXPECT_TRUE(at >= begin && at + sizeof(runtime::Executor) <= begin + sizeof(v.ex))
        << "the task's executor is kept on the heap";
  }
}

// Whatever its properties, a copy runs work as a step of its task: on the task's strand, with the
// task's context current, and equal to every other copy of that task's executor but to no other
// task's.
TEST(TaskExecutor, EveryCopyRunsWorkAsAStepOfItsTaskAndEqualsOnlyItsTasksCopies) {
  runtime::test::RuntimeFixture f;
  struct Seen {
    runtime::TaskContext* context = nullptr;
    bool on_strand = false;
  };
  auto task = []() -> awaitable<std::pair<any_io_executor, runtime::TaskContext*>> {
    co_return std::pair(co_await asio::this_coro::executor, runtime::TaskContext::current());
  };
  const auto [held, context] = f.run(task());
  const auto [other, other_context] = f.run(task());
  ASSERT_NE(context, nullptr);
  ASSERT_NE(context, other_context);
  const auto& task_ex = *held.target<runtime::Executor>();
  EXPECT_FALSE(task_ex.running_in_this_thread()) << "outside every step of the task";
  for (const auto& v : variants_of(held)) {
    SCOPED_TRACE(v.name);
    std::promise<Seen> seen;
    v.ex.execute([&] { seen.set_value(Seen{runtime::TaskContext::current(), task_ex.running_in_this_thread()}); });
    const auto s = seen.get_future().get();
    EXPECT_EQ(s.context, context) << "the work ran outside its task's context";
    EXPECT_TRUE(s.on_strand);
    EXPECT_TRUE(v.ex == held);
    EXPECT_FALSE(v.ex == other);
  }
}

// The properties that requirements and preferences set are the ones queried back, and only they
// change: each one set on top of the others leaves those as they were.
TEST(TaskExecutor, PropertiesAreQueriedAsSet) {
  asio::io_context io;
  const runtime::Executor ex(asio::make_strand(io));
  const auto never = asio::require(ex, execution::blocking.never);
  const auto never_continuation = asio::prefer(never, execution::relationship.continuation);
  const auto all = asio::prefer(never_continuation, execution::outstanding_work.tracked);
  const auto possibly_again = asio::require(all, execution::blocking.possibly);
  struct Case {
    const char* name;
    const runtime::Executor& ex;
    bool never, continuation, tracked;
  };
  const Case cases[] = {
      {"as made", ex, false, false, false},
      {"never", never, true, false, false},
      {"never, continuation", never_continuation, true, true, false},
      {"never, continuation, tracked", all, true, true, true},
      {"possibly again", possibly_again, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asio::query(c.ex, execution::blocking) == execution::blocking.never, c.never);
    EXPECT_EQ(asio::query(c.ex, execution::relationship) == execution::relationship.continuation, c.continuation);
    EXPECT_EQ(asio::query(c.ex, execution::outstanding_work) == execution::outstanding_work.tracked, c.tracked);
    EXPECT_EQ(&asio::query(c.ex, execution::context), &io);
  }
}

// A tracked copy counts as work of its io_context for as long as it or a copy made from it lives,
// and an untracked one does not: an io_context with no work left stops when it is polled.
TEST(TaskExecutor, ATrackedCopyKeepsItsContextFromRunningOutOfWork) {
  asio::io_context io;
  const runtime::Executor ex(asio::make_strand(io));
  auto stops_when_polled = [&io] {
    io.restart();
    io.poll();
    return io.stopped();
  };
  {
    auto tracked = std::make_unique<runtime::Executor>(asio::prefer(ex, execution::outstanding_work.tracked));
    const auto untracked = asio::prefer(*tracked, execution::outstanding_work.untracked);
    EXPECT_FALSE(stops_when_polled());
    auto copied = *tracked;
    auto moved = std::move(copied);
    tracked.reset();
    EXPECT_FALSE(stops_when_polled()) << "the copy no longer counts";
    auto assigned = ex;
    assigned = moved;
    moved = ex;
    EXPECT_FALSE(stops_when_polled()) << "the assigned copy no longer counts";
    assigned = untracked;
    EXPECT_TRUE(stops_when_polled()) << "work outstanding after every tracked copy ended";
  }
  EXPECT_TRUE(stops_when_polled());
}

}  // namespace task_executor_test
