// Log targets: one logger per target, whichever way it is looked up.
#include <string>

#include <gtest/gtest.h>

#include "runtime/log.hpp"

namespace {

TEST(LogTargets, TheLastingHandleIsTheTargetsOneLoggerAndStaysPut) {
  const auto& first = runtime::log::lasting("log_test::lasting");
  const auto& again = runtime::log::lasting("log_test::lasting");
  // The registry's own handle, not a copy: a static may keep the reference for the whole process.
  EXPECT_EQ(&first, &again);
  EXPECT_EQ(first, runtime::log::get("log_test::lasting"));
  // Targets added later do not move the handles already given out.
  for (int i = 0; i < 64; ++i) (void)runtime::log::get("log_test::other" + std::to_string(i));
  EXPECT_EQ(&first, &runtime::log::lasting("log_test::lasting"));
  EXPECT_EQ(first->name(), "log_test::lasting");
  runtime::log::set_level(spdlog::level::debug);
  EXPECT_EQ(first->level(), spdlog::level::debug);
  runtime::log::set_level(runtime::log::kDefaultLevel);
  EXPECT_NE(first, runtime::log::get("log_test::other0"));
}

}  // namespace
