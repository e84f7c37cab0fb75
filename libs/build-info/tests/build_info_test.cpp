#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "build_info/build_info.hpp"

namespace {

// The commit the checkout's history holds under this hash, or empty outside a checkout.
std::string git_commit(std::string_view hash) {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  if (!dir) return {};
  const std::string cmd =
      std::string("git -C '") + dir + "' rev-parse --verify --quiet '" + std::string(hash) + "^{commit}' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[64] = {};
  const bool ok = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  std::string s = ok ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

TEST(BuildInfo, CarriesTheRevisionPlatformAndTime) {
  const auto info = build_info::get_build_info();
  EXPECT_EQ(info, build_info::get_build_info());
  ASSERT_EQ(info.commit_hash.size(), 40u);
  for (char c : info.commit_hash) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  // Inside a checkout the hash names a real commit of its history (HEAD when configured).
  if (info.commit_hash != std::string(40, '0')) EXPECT_EQ(git_commit(info.commit_hash), info.commit_hash);
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.compiler_version.empty());
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(info.build_timestamp, now);
  EXPECT_GT(info.build_timestamp, now - 30ull * 24 * 3600);  // built within the last month
}

TEST(BuildInfo, MalformedTimestampsAreErrorValues) {
  EXPECT_EQ(*build_info::parse_build_timestamp("1765900000"), 1765900000u);
  EXPECT_EQ(*build_info::parse_build_timestamp("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "12a", "-1", " 1", "18446744073709551616", "1.5"}) {
    auto r = build_info::parse_build_timestamp(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().display(), std::string("invalid build timestamp: ") + bad);
  }
}

}  // namespace
