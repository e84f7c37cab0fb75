// The metrics backend: labelled counter, gauge and histogram families.
//
// Families and children are cheap shared handles; every operation is safe from any thread without a
// lock on the caller's side. The process uses one installed backend, the no-op backend unless
// another one is installed with `set_backend`: with the no-op backend every creation and lookup
// succeeds and every recording does nothing. Tests install a recording backend to check names, help
// texts, labels, buckets and values.
//
// Lifetime: `backend()` hands out an owning reference, so a backend replaced by `set_backend` (from
// any thread, at any time) lives on for as long as someone still uses it. A backend's families and
// children must keep alive what they record into (hold a `shared_ptr` to it, never a raw pointer to
// the backend): handles made from a replaced backend go on recording into it, harmlessly. Code that
// keeps families across calls re-creates them when the installed backend changes
// (`backend_generation()`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace metrics {

// Durations are held as durations whose count is seconds; timers observe seconds.
using Seconds = std::chrono::duration<double>;

struct MetricError {
  std::string text;
  std::string display() const { return text; }
};

using Labels = std::map<std::string, std::string>;

// Children: a null implementation does nothing (the no-op backend).
struct CounterImpl {
  virtual ~CounterImpl() = default;
  virtual void inc() = 0;
};
struct GaugeImpl {
  virtual ~GaugeImpl() = default;
  virtual void inc() = 0;
  virtual void dec() = 0;
};
template <class V>
struct HistogramImpl {
  virtual ~HistogramImpl() = default;
  virtual void observe(V value) = 0;
};

class Counter {
 public:
  Counter() = default;
  explicit Counter(std::shared_ptr<CounterImpl> i) : impl_(std::move(i)) {}
  void inc() const {
    if (impl_) impl_->inc();
  }

 private:
  std::shared_ptr<CounterImpl> impl_;
};

class Gauge {
 public:
  Gauge() = default;
  explicit Gauge(std::shared_ptr<GaugeImpl> i) : impl_(std::move(i)) {}
  void inc() const {
    if (impl_) impl_->inc();
  }
  void dec() const {
    if (impl_) impl_->dec();
  }

 private:
  std::shared_ptr<GaugeImpl> impl_;
};

template <class V>
class Histogram {
 public:
  Histogram() = default;
  explicit Histogram(std::shared_ptr<HistogramImpl<V>> i) : impl_(std::move(i)) {}
  void observe(V value) const {
    if (impl_) impl_->observe(value);
  }

 private:
  std::shared_ptr<HistogramImpl<V>> impl_;
};

// Family implementations hand out children for label values.
template <class Child>
struct FamilyImpl {
  virtual ~FamilyImpl() = default;
  virtual std::expected<Child, MetricError> child(const Labels& labels) = 0;
};

template <class Child>
class Family {
 public:
  using child_type = Child;
  Family() = default;
  explicit Family(std::shared_ptr<FamilyImpl<Child>> i) : impl_(std::move(i)) {}
  std::expected<Child, MetricError> child(const Labels& labels) const {
    if (!impl_) return Child();
    return impl_->child(labels);
  }

 private:
  std::shared_ptr<FamilyImpl<Child>> impl_;
};

using CounterFamily = Family<Counter>;
using GaugeFamily = Family<Gauge>;
template <class V>
using HistogramFamily = Family<Histogram<V>>;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::expected<CounterFamily, MetricError> counter_family(const std::string& name, const std::string& help,
                                                                   const std::vector<std::string>& labels) = 0;
  virtual std::expected<GaugeFamily, MetricError> gauge_family(const std::string& name, const std::string& help,
                                                               const std::vector<std::string>& labels) = 0;
  virtual std::expected<HistogramFamily<Seconds>, MetricError> duration_histogram_family(
      const std::string& name, const std::string& help, const std::vector<std::string>& labels,
      const std::vector<Seconds>& buckets) = 0;
  virtual std::expected<HistogramFamily<std::uint32_t>, MetricError> u32_histogram_family(
      const std::string& name, const std::string& help, const std::vector<std::string>& labels,
      const std::vector<std::uint32_t>& buckets) = 0;
};

// The installed backend (the no-op backend by default), as an owning reference. Thread-safe.
std::shared_ptr<Backend> backend();
// Installs `b` (null: the no-op backend). Thread-safe; families already made keep their backend.
void set_backend(std::shared_ptr<Backend> b);
// Changes each time a backend is installed; lets holders of families notice a replacement.
std::uint64_t backend_generation();

// Family creation through the installed backend.
inline std::expected<CounterFamily, MetricError> register_counter_family(const std::string& name,
                                                                         const std::string& help,
                                                                         const std::vector<std::string>& labels) {
  return backend()->counter_family(name, help, labels);
}
inline std::expected<GaugeFamily, MetricError> register_gauge_family(const std::string& name, const std::string& help,
                                                                     const std::vector<std::string>& labels) {
  return backend()->gauge_family(name, help, labels);
}
inline std::expected<HistogramFamily<Seconds>, MetricError> register_histogram_family(
    const std::string& name, const std::string& help, const std::vector<std::string>& labels,
    const std::vector<Seconds>& buckets) {
  return backend()->duration_histogram_family(name, help, labels, buckets);
}
inline std::expected<HistogramFamily<std::uint32_t>, MetricError> register_histogram_family(
    const std::string& name, const std::string& help, const std::vector<std::string>& labels,
    const std::vector<std::uint32_t>& buckets) {
  return backend()->u32_histogram_family(name, help, labels, buckets);
}

}  // namespace metrics
