// Helpers for tests that ask an independent program (Python, Node.js) for the expected answer.
#pragma once

#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace testkit {

// The source tree's root, from the CORVANE_SOURCE_DIR that CTest sets.
inline std::filesystem::path source_dir() {
  const char* dir = std::getenv("CORVANE_SOURCE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::current_path();
}

// True when the Node.js test tools (npm ci) are installed.
inline bool node_tools_available() {
  return std::filesystem::exists(source_dir() / "node_modules") && std::system("node --version >/dev/null 2>&1") == 0;
}

// Runs `command` through the shell with `input` on its standard input and returns its standard
// output; nullopt when it cannot start or exits non-zero.
inline std::optional<std::string> run(const std::string& command, const std::string& input = {}) {
  char path[] = "/tmp/corvane-oracle-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  {
    std::ofstream f(path, std::ios::binary);
    f << input;
  }
  close(fd);
  const std::string full = "cd '" + source_dir().string() + "' && (" + command + ") < '" + path + "'";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) {
    std::remove(path);
    return std::nullopt;
  }
  std::string out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int status = pclose(pipe);
  std::remove(path);
  if (status != 0) return std::nullopt;
  return out;
}

}  // namespace testkit

// Skips the calling test when the Node.js tools are missing on a developer machine; fails it when
// CORVANE_REQUIRE_ORACLES is set (the project's test script sets it), so CI never skips silently.
#define TESTKIT_REQUIRE_NODE_TOOLS()                                                          \
  do {                                                                                        \
    if (!::testkit::node_tools_available()) {                                                 \
      if (std::getenv("CORVANE_REQUIRE_ORACLES")) FAIL() << "Node.js test tools are missing"; \
      GTEST_SKIP() << "Node.js test tools are not installed (npm ci)";                        \
    }                                                                                         \
  } while (0)
