// Optional metrics: a metric that failed to be created or labelled does nothing.
//
// `MaybeMetric<M>` wraps a family or a child. Whether it is present is settled when it is made.
// A failed creation logs ERROR "Failed to initialize metric: {e}" and a failed label lookup logs
// WARN "Failed to set metric labels: {e}" (target "metrics::maybe"); nothing else can fail and no
// failure reaches the recording code. All operations are thread-safe.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "metrics/backend.hpp"

namespace metrics::maybe {

namespace detail {
void log_init_failure(const MetricError& e);
void log_label_failure(const MetricError& e);
}  // namespace detail

template <class M>
class MaybeMetric {
 public:
  MaybeMetric() = default;  // inert

  static MaybeMetric make(std::expected<M, MetricError> created) { return settle(created); }
  static MaybeMetric from_result(std::expected<M, MetricError> created) { return settle(created); }

  bool is_present() const { return metric_.has_value(); }

  // On a family: the child for the given (label name, label value) pairs.
  template <std::size_t N>
  auto with_labels(const std::array<std::pair<std::string_view, std::string_view>, N>& pairs) const requires requires {
    typename M::child_type;
  }
  {
    using Child = typename M::child_type;
    if (!metric_) return MaybeMetric<Child>();
    Labels labels;
    for (auto& [k, v] : pairs) labels.emplace(std::string(k), std::string(v));
    auto child = metric_->child(labels);
    if (!child) {
      detail::log_label_failure(child.error());
      return MaybeMetric<Child>();
    }
    return MaybeMetric<Child>::make(std::move(*child));
  }
  auto with_labels() const requires requires { typename M::child_type; }
  { return with_labels(std::array<std::pair<std::string_view, std::string_view>, 0>{}); }

  void inc() const requires requires(const M& m) { m.inc(); }
  {
    if (metric_) metric_->inc();
  }
  void dec() const requires requires(const M& m) { m.dec(); }
  {
    if (metric_) metric_->dec();
  }
  template <class V>
  void observe(V value) const requires requires(const M& m, V v) {
    m.observe(v);
  }
  {
    if (metric_) metric_->observe(value);
  }

 private:
  explicit MaybeMetric(M&& metric) : metric_(std::in_place, std::move(metric)) {}

  // Settles the result where the caller's argument lies. Moving it on into a second expected (one
  // entry point calling the other by value) made g++ 12 lose track of which member was live and
  // warn that the family's shared pointer may be used uninitialized.
  static MaybeMetric settle(std::expected<M, MetricError>& created) {
    if (!created) {
      detail::log_init_failure(created.error());
      return MaybeMetric();
    }
    return MaybeMetric(std::move(*created));
  }

  std::optional<M> metric_;
};

using MaybeCounter = MaybeMetric<Counter>;
using MaybeGauge = MaybeMetric<Gauge>;
template <class V>
using MaybeHistogram = MaybeMetric<Histogram<V>>;

// Holds its gauge one higher while it lives. The gauge is owned, or borrowed from a longer-lived
// holder. Moving a guard neither increments nor decrements.
class GaugeGuard {
 public:
  explicit GaugeGuard(MaybeGauge gauge) : gauge_(std::move(gauge)) { get().inc(); }
  explicit GaugeGuard(const MaybeGauge* gauge) : gauge_(gauge) { get().inc(); }
  static GaugeGuard make(MaybeGauge gauge) { return GaugeGuard(std::move(gauge)); }
  GaugeGuard(GaugeGuard&& o) noexcept : gauge_(std::move(o.gauge_)), active_(std::exchange(o.active_, false)) {}
  GaugeGuard(const GaugeGuard&) = delete;
  GaugeGuard& operator=(const GaugeGuard&) = delete;
  GaugeGuard& operator=(GaugeGuard&&) = delete;
  ~GaugeGuard() {
    if (active_) get().dec();
  }

 private:
  const MaybeGauge& get() const {
    if (auto* p = std::get_if<const MaybeGauge*>(&gauge_)) return **p;
    return std::get<MaybeGauge>(gauge_);
  }
  std::variant<MaybeGauge, const MaybeGauge*> gauge_;
  bool active_ = true;
};

}  // namespace metrics::maybe
