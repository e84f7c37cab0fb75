// Timers over optional duration histograms, and the default duration buckets.
#pragma once

#include <chrono>
#include <utility>
#include <variant>
#include <vector>

#include "metrics/maybe.hpp"

namespace metrics::timing {

// 1 ms, 250 ms, 500 ms, 1 s, 2 s, 5 s, 10 s, 20 s, 30 s, 45 s, 60 s.
std::vector<Seconds> default_duration_buckets();

// Records, once, when it ends, the time since it started (monotonic clock, in seconds). The
// histogram is owned or borrowed from a longer-lived holder; a moved-from timer records nothing.
class Timer {
 public:
  using Histogram = maybe::MaybeHistogram<Seconds>;

  static Timer start(Histogram h) { return Timer(std::move(h)); }
  static Timer start(const Histogram* h) { return Timer(h); }
  Timer(Timer&& o) noexcept : hist_(std::move(o.hist_)), start_(o.start_), active_(std::exchange(o.active_, false)) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  Timer& operator=(Timer&&) = delete;
  ~Timer() {
    if (!active_) return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    get().observe(std::chrono::duration_cast<Seconds>(elapsed));
  }

 private:
  explicit Timer(Histogram h) : hist_(std::move(h)), start_(std::chrono::steady_clock::now()) {}
  explicit Timer(const Histogram* h) : hist_(h), start_(std::chrono::steady_clock::now()) {}
  const Histogram& get() const {
    if (auto* p = std::get_if<const Histogram*>(&hist_)) return **p;
    return std::get<Histogram>(hist_);
  }
  std::variant<Histogram, const Histogram*> hist_;
  std::chrono::steady_clock::time_point start_;
  bool active_ = true;
};

}  // namespace metrics::timing
