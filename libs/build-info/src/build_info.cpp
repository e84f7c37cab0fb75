#include "build_info/build_info.hpp"

#include "build_info_values.hpp"

namespace build_info {

namespace {
// The configured build time is checked when this file compiles, so a malformed value stops the
// build instead of the program.
constexpr std::uint64_t timestamp = [] {
  const auto v = parse_build_timestamp(generated::build_timestamp);
  return v ? *v : 0;
}();
static_assert(parse_build_timestamp(generated::build_timestamp).has_value(), "malformed build timestamp");
static_assert(sizeof(generated::commit_hash) == 41, "commit hash must be 40 hexadecimal digits");
}  // namespace

BuildInfo get_build_info() {
  return BuildInfo{generated::commit_hash, generated::arch, generated::os, generated::compiler_version, timestamp};
}

}  // namespace build_info
