#include "tracing/span.hpp"

#include <algorithm>
#include <random>

#include "tracing/subscriber.hpp"

namespace tracing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The installed pipeline. The fast path reads only `g_min_level`; the subscriber itself is read
// under the mutex (spans and events that pass the level check are rare next to the checks).
constexpr int kOff = 5;
std::atomic<int> g_min_level{kOff};
std::mutex g_mutex;
std::shared_ptr<Subscriber> g_subscriber;

std::atomic<std::uint64_t> g_next_id{1};
thread_local std::shared_ptr<SpanHandle> t_current;

std::array<std::uint8_t, 16> random_trace_id() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < 16; i += 8) {
    std::uint64_t v = rng();
    for (std::size_t j = 0; j < 8; ++j) id[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
  return id;
}

}  // namespace

struct SpanHandle {
  std::shared_ptr<SpanData> data;
  explicit SpanHandle(std::shared_ptr<SpanData> d) : data(std::move(d)) {}
  SpanHandle(const SpanHandle&) = delete;
  ~SpanHandle() {
    SpanData& d = *data;
    {
      std::lock_guard lock(d.mutex);
      const auto now = SteadyClock::now();
      if (d.entered == 0) d.idle += now - d.last;
      d.end = std::chrono::system_clock::now();
    }
    for (const auto& layer : d.subscriber->layers()) layer->on_close(d);
    if (d.subscriber->keeps_records() && d.parent_handle) {
      SpanData& parent = *d.parent_handle->data;
      std::lock_guard lock(parent.mutex);
      parent.records.emplace_back(std::shared_ptr<const SpanData>(data));
    }
    d.parent = nullptr;
    d.parent_handle.reset();  // may close the parent now
  }
};

std::vector<const SpanData*> SpanData::scope() const {
  std::vector<const SpanData*> out;
  for (const SpanData* s = this; s != nullptr; s = s->parent) out.push_back(s);
  std::reverse(out.begin(), out.end());
  return out;
}

Subscriber::Subscriber(Filter filter, std::vector<std::unique_ptr<Layer>> layers)
    : filter_(std::move(filter)), layers_(std::move(layers)) {
  for (const auto& layer : layers_) records_ = records_ || layer->wants_records();
}

void install(std::shared_ptr<Subscriber> subscriber) {
  std::lock_guard lock(g_mutex);
  g_subscriber = std::move(subscriber);
  g_min_level.store(g_subscriber ? static_cast<int>(g_subscriber->filter().most_verbose()) : kOff,
                    std::memory_order_relaxed);
}

std::shared_ptr<Subscriber> installed() {
  std::lock_guard lock(g_mutex);
  return g_subscriber;
}

bool enabled(Level level) { return static_cast<int>(level) >= g_min_level.load(std::memory_order_relaxed); }

Span Span::make(Level level, std::string_view target, std::string_view name, Fields fields) {
  auto sub = installed();
  if (!sub || !sub->filter().enabled(level, target)) return {};
  auto d = std::make_shared<SpanData>();
  d->id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  d->level = level;
  d->name = std::string(name);
  d->target = std::string(target);
  d->fields = std::move(fields);
  d->start = std::chrono::system_clock::now();
  d->last = SteadyClock::now();
  d->subscriber = sub;
  if (t_current) {
    d->parent_handle = t_current;
    d->parent = t_current->data.get();
    d->parent_id = d->parent->id;
    d->trace_id = d->parent->trace_id;
  } else {
    d->parent_id = 0;
    d->trace_id = random_trace_id();
  }
  for (const auto& layer : sub->layers()) layer->on_new_span(*d);
  Span span;
  span.handle_ = std::make_shared<SpanHandle>(std::move(d));
  return span;
}

Span Span::current() {
  Span span;
  span.handle_ = t_current;
  return span;
}

const SpanData* Span::data() const { return handle_ ? handle_->data.get() : nullptr; }

Span::Entered::Entered(const Span& span) : handle_(span.handle_), previous_(t_current) {
  if (!handle_) return;
  SpanData& d = *handle_->data;
  {
    std::lock_guard lock(d.mutex);
    if (d.entered++ == 0) {
      const auto now = SteadyClock::now();
      d.idle += now - d.last;
      d.last = now;
    }
  }
  t_current = handle_;
}

Span::Entered::~Entered() {
  if (!handle_) return;
  SpanData& d = *handle_->data;
  {
    std::lock_guard lock(d.mutex);
    if (--d.entered == 0) {
      const auto now = SteadyClock::now();
      d.busy += now - d.last;
      d.last = now;
    }
  }
  t_current = std::move(previous_);
}

void event(Level level, std::string_view target, std::string message, Fields fields) {
  auto sub = installed();
  if (!sub || !sub->filter().enabled(level, target)) return;
  SpanData* span = t_current ? t_current->data.get() : nullptr;
  Event e{level, std::string(target), std::move(message), std::move(fields), std::chrono::system_clock::now(), span};
  for (const auto& layer : sub->layers()) layer->on_event(e);
  if (span && span->subscriber->keeps_records()) {
    std::lock_guard lock(span->mutex);
    span->records.emplace_back(std::move(e));
  }
}

}  // namespace tracing
