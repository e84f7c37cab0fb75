/*
 * Exercises an in-memory repository of strings through coroutines that turn each result into text,
 * so one vector comparison checks a whole sequence of calls. The first test follows a key through
 * creation, duplicate creation, removal and lookup after removal; the second covers waiting reads
 * with a time limit. Each test spawns its own repository and stops it through its sender at the
 * end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cvm_runtime/providers/storage/repository.hpp"
#include "fakes.hpp"

namespace {

using namespace cvm_runtime_test;
using Repo = providers::storage::MemoryRepository<Uuid, std::string>;

TEST(MemoryStorage, CreateGetDeleteAndHandlesOutliveDeletion) {
  auto repo = Repo::spawn(test_runtime());
  const Uuid k = fresh_id();
  // Repository and key come in as parameters, so the coroutine frame holds its own copies rather
  // than reaching through the closure.
  auto texts = run([](std::shared_ptr<Repo> r, Uuid k) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    // Failures become "error: ..." text. On success, the compile-time check picks the stored
    // string if the result has a readable handle, as from get and remove, and plain "ok"
    // otherwise, as from create.
    auto show = [&](const auto& x) {
      if (!x) return out.push_back("error: " + x.error().display());
      if constexpr (requires { (*x)->read([](const std::string& s) { return s; }); })
        out.push_back((*x)->read([](const std::string& s) { return s; }));
      else
        out.push_back("ok");
    };
    std::string first = "first", second = "second";
    auto created = co_await r->create(k, std::move(first));
    show(created);
    // A duplicate create must fail without overwriting: the following get still reads "first".
    auto again = co_await r->create(k, std::move(second));
    show(again);
    auto got = co_await r->get(k);
    show(got);
    auto removed = co_await r->remove(k);
    show(removed);
    auto gone = co_await r->get(k);
    show(gone);
    auto twice = co_await r->remove(k);
    show(twice);
    auto other = fresh_id();
    auto never = co_await r->get(other);
    show(never);
    (*removed)->write([](std::string& s) { s += "!"; });  // the handle is still good after deletion
    show(removed);
    co_return out;
  }(repo, k));
  EXPECT_EQ(texts, (std::vector<std::string>{"ok", "error: Already created", "first", "first", "error: not found",
                                             "error: not found", "error: not found", "first!"}));
  (void)repo->sender().stop();
}

TEST(MemoryStorage, WaitingGetIsBoundedAndSeesLateValues) {
  auto repo = Repo::spawn(test_runtime());
  const Uuid present = fresh_id(), late = fresh_id(), never = fresh_id();
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));  // deliberately late: the get waits first
    (void)run(repo->create(late, "late"));
  });
  auto outcome = run([](std::shared_ptr<Repo> r, Uuid present, Uuid late,
                        Uuid never) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    std::string here = "here";
    (void)co_await r->create(present, std::move(here));
    auto a = co_await r->get_when_available(present, std::chrono::milliseconds(1));
    out.push_back(a ? "present" : a.error().display());
    // The value arrives after about 250 ms, so this call has to wait; 30 seconds is only the upper
    // limit.
    auto b = co_await r->get_when_available(late, std::chrono::seconds(30));
    out.push_back(b ? "late" : b.error().display());
    // Nothing creates this key, so the 200 ms run out and the error text is returned.
    auto c = co_await r->get_when_available(never, std::chrono::milliseconds(200));
    out.push_back(c ? "never?" : c.error().display());
    co_return out;
  }(repo, present, late, never));
  // The thread uses this test's locals by reference, and destroying a joinable std::thread
  // terminates the program, so it is joined first.
  writer.join();
  EXPECT_EQ(outcome, (std::vector<std::string>{"present", "late", "deadline has elapsed"}));
  (void)repo->sender().stop();
}

}  // namespace
