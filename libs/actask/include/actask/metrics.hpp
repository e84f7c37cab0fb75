// The task metrics: messages received, live tasks and task lifetimes, labelled by task type.
// The families are registered on first use and again whenever another metrics backend has been
// installed since (`metrics::set_backend`), so they always record into the installed backend.
// Thread-safe; the holders are returned by value (cheap shared handles).
#pragma once

#include <memory>
#include <string_view>

#include "metrics/maybe.hpp"
#include "metrics/timing.hpp"

namespace actask::metrics {

using CounterFamilyM = ::metrics::maybe::MaybeMetric<::metrics::CounterFamily>;

struct Lifecycle {
  ::metrics::maybe::MaybeMetric<::metrics::GaugeFamily> active;
  ::metrics::maybe::MaybeMetric<::metrics::HistogramFamily<::metrics::Seconds>> duration;
};

// One task type's series of the three families: its messages received (labelled with the type's
// short name), its live tasks and its task lifetimes (labelled with its short path).
struct TypeMetrics {
  ::metrics::maybe::MaybeCounter received;
  ::metrics::maybe::MaybeGauge active;
  ::metrics::maybe::MaybeHistogram<::metrics::Seconds> duration;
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

  // The series of the task type of full name `full_name` (`util::full_type_name`, kept for the
  // whole process), made on its first use and again once another backend has been installed: a
  // task's life takes them without labelling anything anew.
  static std::shared_ptr<const TypeMetrics> of_type(std::string_view full_name);
};

}  // namespace actask::metrics
