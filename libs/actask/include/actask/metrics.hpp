// The task metrics: messages received, live tasks and task lifetimes, labelled by task type.
// The families are registered on first use and again whenever another metrics backend has been
// installed since (`metrics::set_backend`), so they always record into the installed backend.
// Thread-safe; the holders are returned by value (cheap shared handles).
#pragma once

#include <string_view>

#include "metrics/maybe.hpp"
#include "metrics/timing.hpp"

namespace actask::metrics {

using CounterFamilyM = ::metrics::maybe::MaybeMetric<::metrics::CounterFamily>;

struct Lifecycle {
  ::metrics::maybe::MaybeMetric<::metrics::GaugeFamily> active;
  ::metrics::maybe::MaybeMetric<::metrics::HistogramFamily<::metrics::Seconds>> duration;
};

struct TaskMetrics {
  static CounterFamilyM register_messages_received();
  static Lifecycle register_lifecycle();

  // The families of the installed backend.
  static CounterFamilyM messages_received_family();
  static Lifecycle lifecycle();

  static ::metrics::maybe::MaybeCounter messages_received(const CounterFamilyM& family, std::string_view task_type);
  static ::metrics::maybe::GaugeGuard active_guard(const Lifecycle& lifecycle, std::string_view task_type);
  static ::metrics::timing::Timer duration_timer(const Lifecycle& lifecycle, std::string_view task_type);
};

}  // namespace actask::metrics
