// The time limits kept with one timer: limits end in the order of their times whatever the order
// they were set in, a limit dropped before its time never acts, and one that acted says so.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "p2p/timeout_list.hpp"

namespace p2p {
namespace {

using namespace std::chrono_literals;
using detail::TimeoutList;

TEST(TimeoutList, LimitsEndInTimeOrderAndDroppedOnesNever) {
  boost::asio::io_context io;
  auto list = std::make_shared<TimeoutList>(io.get_executor());
  std::vector<std::string> ended;
  std::optional<TimeoutList::Limit> late, middle, early, dropped;
  // Each action also notes whether the latest limit had ended by then: one that waited for it did.
  auto note = [&](std::string name) {
    return [&, name] { ended.push_back(name + (name != "late" && late->expired() ? " (late)" : "")); };
  };
  // Set latest first: each earlier one must bring the list's single wait forward.
  late.emplace(list, 60ms, note("late"));
  middle.emplace(list, 30ms, note("middle"));
  dropped.emplace(list, 5ms, note("dropped"));
  early.emplace(list, 10ms, note("early"));
  dropped.reset();
  // Runs until the last limit has acted (or a bound far past it).
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!late->expired() && std::chrono::steady_clock::now() < until) io.run_one_for(100ms);
  EXPECT_EQ(ended, (std::vector<std::string>{"early", "middle", "late"}));
  EXPECT_TRUE(early->expired() && middle->expired() && late->expired());
  // A limit set after the others ended arms the list again (the context ran out of work meanwhile).
  io.restart();
  std::optional<TimeoutList::Limit> again;
  again.emplace(list, 5ms, note("again"));
  while (!again->expired() && std::chrono::steady_clock::now() < until) io.run_one_for(100ms);
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_TRUE(ended.back().starts_with("again")) << ended.back();
}

}  // namespace
}  // namespace p2p
