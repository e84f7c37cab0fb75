// Spans and events: the units that pass through the tracing pipeline.
//
// A `Span` is a cheap shared handle on a named, timed region of work (or the empty span, when no
// pipeline is installed or the filter refuses its level). It closes when its last handle goes; a
// child keeps its parent open until it closes itself. Entering a span (`enter()`) makes it the
// thread's current span until the guard ends; the time a span spends entered is its busy time, the
// rest of its life its idle time. An event is one log record: level, target, message and fields,
// inside the current span.
//
// Everything here may be called from any thread. The cost with no pipeline installed, or with the
// level filtered out, is one relaxed atomic load: use the macros, which check the level before
// building names and fields.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tracing/level.hpp"

namespace tracing {

using Fields = std::vector<std::pair<std::string, std::string>>;

class Subscriber;
struct SpanData;

struct Event {
  Level level;
  std::string target;
  std::string message;
  Fields fields;
  std::chrono::system_clock::time_point time;
  const SpanData* span;  // the current span, or null
};

// What is kept of the work inside a span for layers that print or export whole trees.
using Record = std::variant<Event, std::shared_ptr<const SpanData>>;

struct SpanData {
  std::uint64_t id;                       // unique in the process, never 0
  std::uint64_t parent_id;                // 0 for a root
  std::array<std::uint8_t, 16> trace_id;  // shared by a root and its descendants
  Level level;
  std::string name;
  std::string target;
  Fields fields;
  std::chrono::system_clock::time_point start;
  std::shared_ptr<Subscriber> subscriber;
  // The parent (null for a root); valid until this span closes, which releases `parent_handle`.
  const SpanData* parent = nullptr;
  std::shared_ptr<struct SpanHandle> parent_handle;

  // Ancestors from the root down to this span (parent links; valid until the span closes).
  std::vector<const SpanData*> scope() const;

  // Timing, guarded by `mutex`.
  mutable std::mutex mutex;
  int entered = 0;
  std::chrono::steady_clock::time_point last;
  std::chrono::nanoseconds busy{0};
  std::chrono::nanoseconds idle{0};
  std::chrono::system_clock::time_point end;
  // Kept only when a layer asks for records, at most kMaxRecords: a span that lives as long as
  // the process (a long-running task's) must not grow without bound.
  std::vector<Record> records;
  static constexpr std::size_t kMaxRecords = 4096;
};

class Span {
 public:
  Span() = default;  // the empty span

  // A new span under the current one; empty when nothing would record it.
  static Span make(Level level, std::string_view target, std::string_view name, Fields fields = {});
  static Span current();

  bool is_none() const { return handle_ == nullptr; }
  const SpanData* data() const;

  class [[nodiscard]] Entered {
   public:
    Entered(Entered&&) = delete;
    Entered(const Entered&) = delete;
    ~Entered();

   private:
    friend class Span;
    explicit Entered(const Span& span);
    std::shared_ptr<struct SpanHandle> handle_;
    std::shared_ptr<struct SpanHandle> previous_;
  };
  Entered enter() const { return Entered(*this); }

 private:
  friend struct SpanHandle;
  std::shared_ptr<struct SpanHandle> handle_;
};

// True when an installed pipeline may record something at `level`.
bool enabled(Level level);

// Records an event in the current span.
void event(Level level, std::string_view target, std::string message, Fields fields = {});

}  // namespace tracing

#define CORVANE_EVENT(level, target, ...)                                        \
  do {                                                                           \
    if (::tracing::enabled(level)) ::tracing::event(level, target, __VA_ARGS__); \
  } while (0)

#define CORVANE_SPAN(level, target, ...) \
  (::tracing::enabled(level) ? ::tracing::Span::make(level, target, __VA_ARGS__) : ::tracing::Span())
