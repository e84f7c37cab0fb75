// Test helper (target corvane::runtime_testing, never linked into a library): records every log
// event of every target while it exists.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "runtime/log.hpp"

namespace runtime::testing {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace) : sink_(std::make_shared<Sink>()) {
    runtime::log::set_level(level);
    runtime::log::sink()->add_sink(sink_);
  }
  ~LogCapture() {
    runtime::log::sink()->remove_sink(sink_);
    runtime::log::set_level(runtime::log::kDefaultLevel);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }
  // Records at `level` whose message contains `part`.
  std::vector<LogRecord> find(spdlog::level::level_enum level, const std::string& part) const {
    std::vector<LogRecord> out;
    for (auto& r : records())
      if (r.level == level && r.message.find(part) != std::string::npos) out.push_back(r);
    return out;
  }
  // Waits until `count` records at `level` contain `part` (or `limit` has passed: a test that waits
  // for a line that never comes fails, it does not hang), and returns how many there are then.
  // Woken by each record as it arrives, from whichever thread logs it.
  std::size_t wait_for(spdlog::level::level_enum level, const std::string& part, std::size_t count = 1,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    std::unique_lock lock(sink_->records_mutex);
    auto matching = [&] {
      return static_cast<std::size_t>(std::count_if(sink_->records.begin(), sink_->records.end(), [&](const auto& r) {
        return r.level == level && r.message.find(part) != std::string::npos;
      }));
    };
    sink_->arrived.wait_for(lock, limit, [&] { return matching() >= count; });
    return matching();
  }
  void clear() {
    std::lock_guard lock(sink_->records_mutex);
    sink_->records.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    mutable std::mutex records_mutex;
    mutable std::condition_variable arrived;
    std::vector<LogRecord> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard lock(records_mutex);
        records.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                           std::string(msg.payload.begin(), msg.payload.end())});
      }
      arrived.notify_all();
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace runtime::testing
