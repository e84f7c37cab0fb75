/*
 * Hands protobuf's log lines to the project's logger, with one process-wide throttle shared by all
 * non-fatal lines, whatever their text.
 */
#include "protobuf_log.hpp"

#include <google/protobuf/stubs/logging.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/log.hpp"

namespace p2p::detail {
namespace {

struct Throttle {
  std::mutex mutex;
  std::chrono::steady_clock::time_point next{};
  std::uint64_t left_out = 0;
};

void handle(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
  static const auto& logger = runtime::log::lasting("p2p::protobuf");
  if (level == google::protobuf::LOGLEVEL_FATAL) {
    logger->error("protobuf: {} ({}:{})", message, file ? file : "?", line);
    return;
  }
  static Throttle throttle;
  std::uint64_t left_out = 0;
  {
    std::lock_guard lock(throttle.mutex);
    const auto now = std::chrono::steady_clock::now();
    // With the 10 s interval, a line at 0 s passes, lines at 3 s and 7 s are only counted, and one
    // at 12 s passes, reports 2 and moves next to 22 s.
    if (now < throttle.next) {
      ++throttle.left_out;
      return;
    }
    throttle.next = now + kProtobufLogInterval;
    left_out = std::exchange(throttle.left_out, 0);
  }
  // Tested after the throttle, so even with debug off a line starts a new interval and clears the
  // count.
  if (!logger->should_log(spdlog::level::debug)) return;
  if (left_out == 0)
    logger->debug("protobuf: {}", message);
  else
    logger->debug("protobuf: {} ({} similar lines left out)", message, left_out);
}

}  // namespace

void route_protobuf_log() {
  static std::once_flag once;
  std::call_once(once, [] { google::protobuf::SetLogHandler(&handle); });
}

}  // namespace p2p::detail
