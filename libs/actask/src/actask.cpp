/*
 * Builds the metric series a task type reports into, labelled with shortened type names, and
 * caches them by full type name. `of_type` drives the work: on a table miss it takes the metric
 * families from per-backend holders, binds them to labels and stores the result. The table and the
 * holders each remember the backend generation they were filled for and rebuild when the current
 * one differs. Small text helpers for addresses and refused sends sit beside this.
 */
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "actask/metrics.hpp"
#include "actask/task_sender.hpp"
#include "actask/util.hpp"

namespace actask {

namespace util {

// Cuts at the first '<' before looking for the last "::", so that a "::" inside template arguments
// is not taken for the separator: `a::B<c::D>` gives `B`. The result points into `full` and must
// not outlive its characters.
std::string_view short_name_of(std::string_view full) {
  auto cut = full.substr(0, std::min(full.find('<'), full.size()));
  auto sep = cut.rfind("::");
  return sep == std::string_view::npos ? cut : cut.substr(sep + 2);
}

// Shortens the names inside template arguments as well: `a::B<c::D, e::F>` becomes `B<D, F>`.
// `start` marks the segment being read, which is copied out only when a delimiter or the end
// follows it.
std::string short_path_of(std::string_view full) {
  std::string out;
  std::size_t start = 0;
  bool open = false;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    if (c == ' ' || c == ',' || c == '<' || c == '>') {
      if (open) out.append(full.substr(start, i - start));
      open = false;
      out.push_back(c);
    } else if (c == ':') {
      // The segment read so far was only a qualifier, so it is dropped without being copied.
      open = false;
    } else if (!open) {
      open = true;
      start = i;
    }
  }
  if (open) out.append(full.substr(start));
  return out;
}

std::string address_text(const void* p) { return fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace util

namespace task_sender::detail {
// Every kind other than `Full` is reported as a gone receiver.
GeneralError refusal_error(runtime::mpsc::SendErrorKind kind) {
  return GeneralError(kind == runtime::mpsc::SendErrorKind::Full ? "send failed because channel is full"
                                                                 : "send failed because receiver is gone");
}
}  // namespace task_sender::detail

namespace metrics {

using ::metrics::maybe::MaybeMetric;

CounterFamilyM TaskMetrics::register_messages_received() {
  return CounterFamilyM::from_result(::metrics::register_counter_family(
      "task_messages_received_total", "Number of messages received by task", {"task_type"}));
}

Lifecycle TaskMetrics::register_lifecycle() {
  Lifecycle l;
  l.active = MaybeMetric<::metrics::GaugeFamily>::from_result(::metrics::register_gauge_family(
      "active_tasks_total", "Number of active/running tasks for a given task type", {"task_type"}));
  l.duration = MaybeMetric<::metrics::HistogramFamily<::metrics::Seconds>>::from_result(
      ::metrics::register_histogram_family("task_duration_seconds", "Total time each task type is alive", {"task_type"},
                                           ::metrics::timing::default_duration_buckets()));
  return l;
}

namespace {

// The families made from one installed backend, remade when another one is installed.
template <class V>
class PerBackend {
 public:
  // `make` runs under the mutex, so callers arriving together wait for one registration instead of
  // each making their own. It must not call `get` on the same holder, which would deadlock.
  template <class Make>
  V get(Make&& make) {
    const auto generation = ::metrics::backend_generation();
    std::lock_guard lock(mutex_);
    if (!value_ || generation_ != generation) {
      value_.emplace(make());
      generation_ = generation;
    }
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::optional<V> value_;
};

// Never destroyed: tasks may still end while the process exits.
PerBackend<CounterFamilyM>& received_holder() {
  static auto* h = new PerBackend<CounterFamilyM>();
  return *h;
}
PerBackend<Lifecycle>& lifecycle_holder() {
  static auto* h = new PerBackend<Lifecycle>();
  return *h;
}

}  // namespace

CounterFamilyM TaskMetrics::messages_received_family() {
  return received_holder().get([] { return register_messages_received(); });
}

Lifecycle TaskMetrics::lifecycle() {
  return lifecycle_holder().get([] { return register_lifecycle(); });
}

namespace {
// Borrows `task_type`, so the array must be used while that text is alive.
std::array<std::pair<std::string_view, std::string_view>, 1> label(std::string_view task_type) {
  return {{{"task_type", task_type}}};
}
}  // namespace

::metrics::maybe::MaybeCounter TaskMetrics::messages_received(const CounterFamilyM& family,
                                                              std::string_view task_type) {
  return family.with_labels(label(task_type));
}

::metrics::maybe::GaugeGuard TaskMetrics::active_guard(const Lifecycle& l, std::string_view task_type) {
  return ::metrics::maybe::GaugeGuard(l.active.with_labels(label(task_type)));
}

::metrics::timing::Timer TaskMetrics::duration_timer(const Lifecycle& l, std::string_view task_type) {
  return ::metrics::timing::Timer::start(l.duration.with_labels(label(task_type)));
}

namespace {

// The series of every task type by full name, for the backend of `generation`.
struct TypeTable {
  std::mutex mutex;
  std::optional<std::uint64_t> generation;
  std::unordered_map<std::string_view, std::shared_ptr<const TypeMetrics>> by_name;
};

// Never destroyed: tasks may still end while the process exits.
TypeTable& type_table() {
  static auto* t = new TypeTable();
  return *t;
}

}  // namespace

// The table's key is a view of `full_name`, not a copy, so its characters must outlive the entry.
std::shared_ptr<const TypeMetrics> TaskMetrics::of_type(std::string_view full_name) {
  auto& table = type_table();
  const auto generation = ::metrics::backend_generation();
  {
    std::lock_guard lock(table.mutex);
    if (table.generation == generation) {
      if (auto it = table.by_name.find(full_name); it != table.by_name.end()) return it->second;
    }
  }
  // Made outside the table's lock: the families take locks of their own.
  const std::string path = util::short_path_of(full_name);
  const auto lifecycle = TaskMetrics::lifecycle();
  // The counter is labelled with the bare name and the other two with the path: `a::B<c::D>`
  // counts messages under `B` but reports activity and duration under `B<D>`.
  auto made = std::make_shared<const TypeMetrics>(
      TypeMetrics{messages_received(messages_received_family(), util::short_name_of(full_name)),
                  lifecycle.active.with_labels(label(path)), lifecycle.duration.with_labels(label(path))});
  std::lock_guard lock(table.mutex);
  // Also true on the first call, when `generation` is still empty. Clearing drops only the table's
  // references; callers holding an older entry keep it alive.
  if (table.generation != generation) {
    table.by_name.clear();
    table.generation = generation;
  }
  // If another thread stored this type in the meantime, its entry stays and `made` is discarded,
  // so both callers share one object.
  return table.by_name.try_emplace(full_name, std::move(made)).first->second;
}

}  // namespace metrics

}  // namespace actask
