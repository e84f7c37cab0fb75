// A minimal trace span: the context that work runs inside.
//
// A `Span` is a cheap shared handle (or the empty span). Code asks for `Span::current()`; the
// framework captures it when work is posted (a message, a request, a delayed retry) and makes it
// current again while that work runs. Inside a task spawned on the runtime, the current span belongs
// to the task and survives suspensions: it is restored on whichever worker thread resumes the task
// (see runtime/context.hpp). Outside any task it is a per-thread value.
//
// Spans only carry identity, name, target and fields here. A tracing layer records them through a
// `SpanSink` it installs: the sink hears of every span that opens, is entered and left, and closes
// (when its last handle goes). With no sink installed a span costs nothing more than its handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runtime {

struct TaskContext;
class SpanSink;

class Span {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  Span() = default;  // the empty span

  // A new span whose parent is the current one.
  static Span make(std::string name, std::string target = {}, Fields fields = {});
  static Span current();

  bool is_none() const { return data_ == nullptr; }
  std::uint64_t id() const;
  const std::string& name() const;
  const std::string& target() const;
  const Fields& fields() const;
  Span parent() const;

  // The sink that recorded this span and what it keeps for it (null when none recorded it).
  SpanSink* sink() const;
  const std::shared_ptr<void>& sink_state() const;

  friend bool operator==(const Span& a, const Span& b) { return a.data_ == b.data_; }

  // Makes this span current until the guard ends, then restores the previous one. Inside a task the
  // span stays current across suspensions of that task; the guard must end in the same task.
  class Entered;
  Entered enter() const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

class [[nodiscard]] Span::Entered {
 public:
  Entered(Entered&&) = delete;
  Entered(const Entered&) = delete;
  ~Entered();

 private:
  friend class Span;
  explicit Entered(const Span& s);
  std::shared_ptr<TaskContext> ctx_;
  Span previous_;
};

struct Span::Data {
  std::uint64_t id;
  std::string name;
  std::string target;
  Fields fields;
  Span parent;
  // Released first when the span closes, so the sink hears of the close while the parent still holds.
  SpanSink* sink = nullptr;
  std::shared_ptr<void> sink_state;
};

// The hook through which a tracing layer records spans. `open` is called when a span is made (its
// parent is `span.parent()`), on the thread that makes it; what it returns is kept with the span and
// released when the span closes, which is how the sink hears of the close. A null return leaves the
// span unrecorded. `enter` and `leave` bracket the time the span is current while work runs: inside
// a task, while a step of the task runs with the span current; outside a task, while an `Entered`
// guard lives.
class SpanSink {
 public:
  virtual ~SpanSink() = default;
  virtual std::shared_ptr<void> open(const Span& span) = 0;
  virtual void enter(void* state) = 0;
  virtual void leave(void* state) = 0;
};

// Installs `sink` for spans made from now on; null uninstalls. Spans keep calling the sink that
// recorded them until they close, so a sink must live for the rest of the process.
void install_span_sink(SpanSink* sink);

inline Span::Entered Span::enter() const { return Entered(*this); }
inline std::uint64_t Span::id() const { return data_ ? data_->id : 0; }
inline Span Span::parent() const { return data_ ? data_->parent : Span(); }
inline SpanSink* Span::sink() const { return data_ ? data_->sink : nullptr; }

}  // namespace runtime
