// Test helper (target corvane::metrics_testing, never linked into a library): a backend that keeps
// every family it creates and every value recorded, and can be told to refuse creations or label
// lookups. Make it with `std::make_shared`: its families and children keep it alive.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "metrics/backend.hpp"

namespace metrics::testing {

// Families and children share one state here: the registered descriptions, and the values, looked
// up by a text key that each child lookup builds from the family name and labels. A test reads
// them back through families(), value() and observations(). The backend keeps no pointer to the
// families it hands out, so their owning pointers back to it form no cycle.
class RecordingBackend : public Backend, public std::enable_shared_from_this<RecordingBackend> {
 public:
  struct FamilyInfo {
    std::string kind;
    std::string help;
    std::vector<std::string> labels;
    std::vector<double> buckets;  // seconds, or plain values
  };

  // Read without the mutex, so fill it before other threads create families.
  std::set<std::string> refuse_families;  // names whose creation fails
  std::atomic<bool> refuse_labels{false};

  std::map<std::string, FamilyInfo> families() const {
    std::lock_guard lock(mutex_);
    return families_;
  }
  // Current value of a counter or gauge child ("name{k=v,...}").
  long value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // An unknown key reads as 0, the same as a child that was looked up and never changed.
    return it == values_.end() ? 0 : it->second->load();
  }
  std::vector<double> observations(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = observed_.find(key);
    // The list is copied under the lock, since observe() may append to it from another thread.
    return it == observed_.end() ? std::vector<double>{} : *it->second;
  }

  std::expected<CounterFamily, MetricError> counter_family(const std::string& name, const std::string& help,
                                                           const std::vector<std::string>& labels) override {
    // The refusal comes before add(), so a refused name leaves no entry in families().
    if (refuse_families.count(name)) return std::unexpected(MetricError{"refused " + name});
    add(name, {"counter", help, labels, {}});
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the backend.
    return CounterFamily(std::make_shared<Fam<Counter>>(shared_from_this(), name));
  }
  std::expected<GaugeFamily, MetricError> gauge_family(const std::string& name, const std::string& help,
                                                       const std::vector<std::string>& labels) override {
    if (refuse_families.count(name)) return std::unexpected(MetricError{"refused " + name});
    add(name, {"gauge", help, labels, {}});
    return GaugeFamily(std::make_shared<Fam<Gauge>>(shared_from_this(), name));
  }
  std::expected<HistogramFamily<Seconds>, MetricError> duration_histogram_family(
      const std::string& name, const std::string& help, const std::vector<std::string>& labels,
      const std::vector<Seconds>& buckets) override {
    if (refuse_families.count(name)) return std::unexpected(MetricError{"refused " + name});
    std::vector<double> b;
    for (auto s : buckets) b.push_back(s.count());
    add(name, {"duration_histogram", help, labels, b});
    return HistogramFamily<Seconds>(std::make_shared<Fam<Histogram<Seconds>>>(shared_from_this(), name));
  }
  std::expected<HistogramFamily<std::uint32_t>, MetricError> u32_histogram_family(
      const std::string& name, const std::string& help, const std::vector<std::string>& labels,
      const std::vector<std::uint32_t>& buckets) override {
    if (refuse_families.count(name)) return std::unexpected(MetricError{"refused " + name});
    add(name, {"u32_histogram", help, labels, std::vector<double>(buckets.begin(), buckets.end())});
    return HistogramFamily<std::uint32_t>(std::make_shared<Fam<Histogram<std::uint32_t>>>(shared_from_this(), name));
  }

 private:
  // Serves counters and gauges alike, with one inc() for both. The count is atomic and shared with
  // values_, so updates need no lock and value() sees them without any copying back.
  struct Cell : CounterImpl, GaugeImpl {
    std::shared_ptr<std::atomic<long>> v;
    void inc() override { ++*v; }
    void dec() override { --*v; }
  };
  template <class V>
  struct Obs : HistogramImpl<V> {
    std::shared_ptr<RecordingBackend> owner;
    std::string key;
    void observe(V value) override {
      std::lock_guard lock(owner->mutex_);
      auto& list = owner->observed_[key];
      // The list is made on the first observation; a histogram child that was only looked up
      // leaves no entry.
      if (!list) list = std::make_shared<std::vector<double>>();
      if constexpr (std::is_same_v<V, Seconds>) {
        list->push_back(value.count());
      } else {
        list->push_back(static_cast<double>(value));
      }
    }
  };
  template <class Child>
  struct Fam : FamilyImpl<Child> {
    Fam(std::shared_ptr<RecordingBackend> o, std::string n) : owner(std::move(o)), name(std::move(n)) {}
    std::shared_ptr<RecordingBackend> owner;
    std::string name;
    std::expected<Child, MetricError> child(const Labels& labels) override {
      if (owner->refuse_labels) return std::unexpected(MetricError{"bad labels"});
      // Family g with label t=x gives "g{t=x}", and family d without labels gives "d{}"; readers
      // must pass this exact text.
      std::string key = name + "{";
      bool first = true;
      for (auto& [k, v] : labels) {
        key += (first ? "" : ",") + k + "=" + v;
        first = false;
      }
      key += "}";
      if constexpr (std::is_same_v<Child, Counter> || std::is_same_v<Child, Gauge>) {
        auto c = std::make_shared<Cell>();
        std::lock_guard lock(owner->mutex_);
        // operator[] inserts a null pointer for a new key. Only then is a count made, so a second
        // lookup with the same labels continues the first one's count instead of resetting it.
        auto& v = owner->values_[key];
        if (!v) v = std::make_shared<std::atomic<long>>(0);
        c->v = v;
        if constexpr (std::is_same_v<Child, Counter>) {
          return Counter(std::shared_ptr<CounterImpl>(c));
        } else {
          return Gauge(std::shared_ptr<GaugeImpl>(c));
        }
      } else {
        using V = decltype([] {
          // The lambda is never called; only its return type is used, to pick the value type that
          // matches the child.
          if constexpr (std::is_same_v<Child, Histogram<Seconds>>)
            return Seconds{};
          else
            return std::uint32_t{};
        }());
        auto o = std::make_shared<Obs<V>>();
        o->owner = owner;
        o->key = key;
        return Child(std::shared_ptr<HistogramImpl<V>>(o));
      }
    }
  };

  // Takes the mutex itself, so call it without holding it. Registering a name again replaces its
  // description but keeps the values already recorded under it.
  void add(const std::string& name, FamilyInfo info) {
    std::lock_guard lock(mutex_);
    families_[name] = std::move(info);
  }

  // Guards the three maps and the observation lists; the counts are atomics and change without it.
  mutable std::mutex mutex_;
  std::map<std::string, FamilyInfo> families_;
  std::map<std::string, std::shared_ptr<std::atomic<long>>> values_;
  std::map<std::string, std::shared_ptr<std::vector<double>>> observed_;
};

}  // namespace metrics::testing
