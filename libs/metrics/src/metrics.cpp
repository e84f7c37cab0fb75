/*
 * Holds the process-wide metrics backend, which starts as a do-nothing one and can be replaced at
 * run time. The pointer is read and swapped under one mutex, and each swap also raises a counter
 * that can be read without the lock to notice a replacement. The logging functions and the default
 * bucket list do not touch that state.
 */
#include <atomic>
#include <mutex>
#include <utility>

#include "metrics/backend.hpp"
#include "metrics/maybe.hpp"
#include "metrics/timing.hpp"
#include "runtime/log.hpp"

namespace metrics {

namespace {

class NoopBackend final : public Backend {
 public:
  // An empty family is returned as a success, so a program without a real backend gets no creation
  // errors to log.
  std::expected<CounterFamily, MetricError> counter_family(const std::string&, const std::string&,
                                                           const std::vector<std::string>&) override {
    return CounterFamily();
  }
  std::expected<GaugeFamily, MetricError> gauge_family(const std::string&, const std::string&,
                                                       const std::vector<std::string>&) override {
    return GaugeFamily();
  }
  std::expected<HistogramFamily<Seconds>, MetricError> duration_histogram_family(const std::string&, const std::string&,
                                                                                 const std::vector<std::string>&,
                                                                                 const std::vector<Seconds>&) override {
    return HistogramFamily<Seconds>();
  }
  std::expected<HistogramFamily<std::uint32_t>, MetricError> u32_histogram_family(
      const std::string&, const std::string&, const std::vector<std::string>&,
      const std::vector<std::uint32_t>&) override {
    return HistogramFamily<std::uint32_t>();
  }
};

std::mutex backend_mutex;
std::atomic<std::uint64_t> generation{0};
// Never destroyed, so that no static destructor races with a late user.
std::shared_ptr<Backend>& installed() {
  static std::shared_ptr<Backend>* b = new std::shared_ptr<Backend>(std::make_shared<NoopBackend>());
  return *b;
}

}  // namespace

// Returns a copy of the pointer, so a caller's backend stays alive even when another thread
// replaces it a moment later.
std::shared_ptr<Backend> backend() {
  std::lock_guard lock(backend_mutex);
  return installed();
}

// Null installs a fresh do-nothing backend, so backend() never returns null.
void set_backend(std::shared_ptr<Backend> b) {
  std::shared_ptr<Backend> previous;  // released outside the lock
  {
    std::lock_guard lock(backend_mutex);
    previous = std::exchange(installed(), b ? std::move(b) : std::make_shared<NoopBackend>());
    // Raised after the swap and under the same lock: a thread that reads the new count and then
    // calls backend() gets this backend or a later one.
    generation.fetch_add(1, std::memory_order_release);
  }
}

std::uint64_t backend_generation() { return generation.load(std::memory_order_acquire); }

namespace maybe::detail {
void log_init_failure(const MetricError& e) {
  runtime::log::get("metrics::maybe")->error("Failed to initialize metric: {}", e.display());
}
void log_label_failure(const MetricError& e) {
  runtime::log::get("metrics::maybe")->warn("Failed to set metric labels: {}", e.display());
}
}  // namespace maybe::detail

namespace timing {

std::vector<Seconds> default_duration_buckets() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // Each entry converts to fractional seconds, so 250 ms is stored as 0.25.
  return {milliseconds(1), milliseconds(250), milliseconds(500), seconds(1),  seconds(2), seconds(5),
          seconds(10),     seconds(20),       seconds(30),       seconds(45), seconds(60)};
}

}  // namespace timing

}  // namespace metrics
