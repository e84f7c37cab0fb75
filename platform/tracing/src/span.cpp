#include "tracing/span.hpp"

#include <algorithm>
#include <random>
#include <thread>

#include "runtime/span.hpp"
#include "tracing/subscriber.hpp"

namespace tracing {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The installed pipeline. The fast path reads only `g_min_level`; the subscriber itself is read
// under the mutex (spans and events that pass the level check are rare next to the checks).
constexpr int kOff = 5;
std::atomic<int> g_min_level{kOff};
// Never destroyed: worker threads may open spans while the process exits.
struct Pipeline {
  std::mutex mutex;
  std::shared_ptr<Subscriber> subscriber;
  // Subscribers installed and not yet retired (see `install`).
  std::vector<std::weak_ptr<Subscriber>> live;
};
Pipeline& pipeline() {
  static auto* p = new Pipeline();
  return *p;
}

std::atomic<std::uint64_t> g_next_id{1};
thread_local std::shared_ptr<SpanHandle> t_current;

// The level at which the runtime's spans are recorded.
constexpr Level kRuntimeSpanLevel = Level::Info;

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
    if (auto call = d.subscriber->call()) {
      for (const auto& layer : d.subscriber->layers()) layer->on_close(d);
    }
    if (d.subscriber->keeps_records() && d.parent_handle) {
      SpanData& parent = *d.parent_handle->data;
      std::lock_guard lock(parent.mutex);
      if (parent.records.size() < SpanData::kMaxRecords)
        parent.records.emplace_back(std::shared_ptr<const SpanData>(data));
    }
    d.parent = nullptr;
    d.parent_handle.reset();  // may close the parent now
  }
};

namespace {

void enter_timing(SpanData& d) {
  std::lock_guard lock(d.mutex);
  if (d.entered++ == 0) {
    const auto now = SteadyClock::now();
    d.idle += now - d.last;
    d.last = now;
  }
}

void leave_timing(SpanData& d) {
  std::lock_guard lock(d.mutex);
  if (d.entered == 0) return;  // left more often than entered: keep the times sane
  if (--d.entered == 0) {
    const auto now = SteadyClock::now();
    d.busy += now - d.last;
    d.last = now;
  }
}

// Opens a span under `parent` (null for a root) and tells the layers.
std::shared_ptr<SpanHandle> open_span(std::shared_ptr<Subscriber> sub, std::shared_ptr<SpanHandle> parent, Level level,
                                      std::string_view target, std::string_view name, Fields fields) {
  auto d = std::make_shared<SpanData>();
  d->id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  d->level = level;
  d->name = std::string(name);
  d->target = std::string(target);
  d->fields = std::move(fields);
  d->start = std::chrono::system_clock::now();
  d->last = SteadyClock::now();
  d->subscriber = sub;
  if (parent) {
    d->parent = parent->data.get();
    d->parent_id = d->parent->id;
    d->trace_id = d->parent->trace_id;
    d->parent_handle = std::move(parent);
  } else {
    d->parent_id = 0;
    d->trace_id = random_trace_id();
  }
  if (auto call = sub->call()) {
    for (const auto& layer : sub->layers()) layer->on_new_span(*d);
  }
  return std::make_shared<SpanHandle>(std::move(d));
}

// Records the runtime's spans as spans of the pipeline: each runtime span that the filter lets
// through keeps a handle on a span of its own here, which closes when the runtime span does.
class RuntimeSink final : public runtime::SpanSink {
 public:
  std::shared_ptr<void> open(const runtime::Span& span) override {
    if (!enabled(kRuntimeSpanLevel)) return nullptr;
    auto sub = installed();
    if (!sub || !sub->filter().enabled(kRuntimeSpanLevel, span.target())) return nullptr;
    return open_span(std::move(sub), current_of(span.parent()), kRuntimeSpanLevel, span.target(), span.name(),
                     span.fields());
  }
  void enter(void* state) override { enter_timing(*static_cast<SpanHandle*>(state)->data); }
  void leave(void* state) override { leave_timing(*static_cast<SpanHandle*>(state)->data); }

  // The innermost span at this point: the runtime's span `rt` (its nearest recorded ancestor) or
  // the span entered on this thread, whichever lies inside the other; the runtime's span when the
  // two are unrelated, since the thread's span then belongs to other work.
  std::shared_ptr<SpanHandle> current_of(runtime::Span rt) const {
    std::shared_ptr<SpanHandle> recorded;
    for (; !rt.is_none(); rt = rt.parent()) {
      if (rt.sink() == this) {
        recorded = std::static_pointer_cast<SpanHandle>(rt.sink_state());
        break;
      }
    }
    if (!recorded) return t_current;
    if (!t_current) return recorded;
    for (const SpanData* s = t_current->data.get(); s != nullptr; s = s->parent) {
      if (s == recorded->data.get()) return t_current;
    }
    return recorded;
  }
};

RuntimeSink& runtime_sink() {
  static RuntimeSink* sink = new RuntimeSink();  // runtime spans call it until they close
  return *sink;
}

std::shared_ptr<SpanHandle> current_handle() { return runtime_sink().current_of(runtime::Span::current()); }

}  // namespace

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

Subscriber::Call::Call(const Subscriber* s) : s_(s) {
  s_->calls_.fetch_add(1, std::memory_order_seq_cst);
  if (s_->retired_.load(std::memory_order_seq_cst)) {
    s_->calls_.fetch_sub(1, std::memory_order_seq_cst);
    s_ = nullptr;
  }
}

Subscriber::Call::~Call() {
  if (s_) s_->calls_.fetch_sub(1, std::memory_order_seq_cst);
}

void Subscriber::retire() {
  retired_.store(true, std::memory_order_seq_cst);
  while (calls_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

void install(std::shared_ptr<Subscriber> subscriber) {
  std::vector<std::shared_ptr<Subscriber>> retiring;
  {
    Pipeline& p = pipeline();
    std::lock_guard lock(p.mutex);
    p.subscriber = subscriber;
    g_min_level.store(subscriber ? static_cast<int>(subscriber->filter().most_verbose()) : kOff,
                      std::memory_order_relaxed);
    if (subscriber) {
      std::erase_if(p.live, [](const auto& w) { return w.expired(); });
      p.live.push_back(subscriber);
    } else {
      for (const auto& w : p.live) {
        if (auto s = w.lock()) retiring.push_back(std::move(s));
      }
      p.live.clear();
    }
    runtime::install_span_sink(subscriber ? &runtime_sink() : nullptr);
  }
  // Outside the lock: a layer call in progress may log.
  for (const auto& s : retiring) s->retire();
}

std::shared_ptr<Subscriber> installed() {
  Pipeline& p = pipeline();
  std::lock_guard lock(p.mutex);
  return p.subscriber;
}

bool enabled(Level level) { return static_cast<int>(level) >= g_min_level.load(std::memory_order_relaxed); }

Span Span::make(Level level, std::string_view target, std::string_view name, Fields fields) {
  auto sub = installed();
  if (!sub || !sub->filter().enabled(level, target)) return {};
  Span span;
  span.handle_ = open_span(std::move(sub), current_handle(), level, target, name, std::move(fields));
  return span;
}

Span Span::current() {
  Span span;
  span.handle_ = current_handle();
  return span;
}

const SpanData* Span::data() const { return handle_ ? handle_->data.get() : nullptr; }

Span::Entered::Entered(const Span& span) : handle_(span.handle_), previous_(t_current) {
  if (!handle_) return;
  enter_timing(*handle_->data);
  t_current = handle_;
}

Span::Entered::~Entered() {
  if (!handle_) return;
  leave_timing(*handle_->data);
  t_current = std::move(previous_);
}

void event(Level level, std::string_view target, std::string message, Fields fields) {
  auto sub = installed();
  if (!sub || !sub->filter().enabled(level, target)) return;
  const auto current = current_handle();  // keeps the span open while the event is recorded
  SpanData* span = current ? current->data.get() : nullptr;
  Event e{level, std::string(target), std::move(message), std::move(fields), std::chrono::system_clock::now(), span};
  if (auto call = sub->call()) {
    for (const auto& layer : sub->layers()) layer->on_event(e);
  }
  if (span && span->subscriber->keeps_records()) {
    std::lock_guard lock(span->mutex);
    if (span->records.size() < SpanData::kMaxRecords) span->records.emplace_back(std::move(e));
  }
}

}  // namespace tracing
