#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_info/build_info.hpp"

namespace {

// The first line a shell command prints, without its line end; empty when it fails.
std::string first_line(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[128] = {};
  const bool ok = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  std::string s = ok ? buf : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string git(std::string_view args) {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  if (!dir) return {};
  return first_line(std::string("git -C '") + dir + "' " + std::string(args) + " 2>/dev/null");
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::uint64_t seconds(std::filesystem::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count());
}

// Each field against a source that does not go through the build's own record: the checkout's
// history, the running kernel, the compiler that built this test, and the files of the build.
TEST(BuildInfo, AgreesWithTheCheckoutTheMachineAndTheCompiler) {
  const auto info = build_info::get_build_info();
  ASSERT_EQ(info.commit_hash.size(), 40u);
  for (char c : info.commit_hash) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;

  // Inside a checkout the hash names a real commit, and the build is not older than that commit.
  const bool in_checkout = !git("rev-parse --git-dir").empty();
  if (in_checkout) {
    ASSERT_NE(info.commit_hash, std::string(40, '0'));
    const std::string hash(info.commit_hash);
    EXPECT_EQ(git("rev-parse --verify --quiet '" + hash + "^{commit}'"), hash);
    const std::string committed = git("show -s --format=%ct '" + hash + "'");
    ASSERT_FALSE(committed.empty());
    EXPECT_GE(info.build_timestamp, std::stoull(committed));
  }

  // The platform this test runs on, as the kernel names it.
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(info.arch, lower(names.machine));
  EXPECT_EQ(info.os, lower(names.sysname));

  // The compiler that built this test (the project builds everything with one compiler).
#if defined(__clang__)
  const std::string version = std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__);
#else
  const std::string version = std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#endif
  EXPECT_NE(std::string(info.compiler_version).find(" " + version), std::string::npos) << info.compiler_version;

  // Configured before this program was linked, and not in the future.
  const auto linked = seconds(std::filesystem::last_write_time("/proc/self/exe"));
  EXPECT_LE(info.build_timestamp, linked);
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(info.build_timestamp, now);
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
