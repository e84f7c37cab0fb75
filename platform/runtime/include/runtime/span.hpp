// A minimal trace span: the context that work runs inside.
//
// A `Span` is a cheap shared handle (or the empty span). Code asks for `Span::current()`; the
// framework captures it when work is posted (a message, a request, a delayed retry) and makes it
// current again while that work runs. Inside a task spawned on the runtime, the current span belongs
// to the task and survives suspensions: it is restored on whichever worker thread resumes the task
// (see runtime/context.hpp). Outside any task it is a per-thread value.
//
// Spans only carry identity, name, target and fields here; exporting them is left to a tracing
// layer that reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runtime {

struct TaskContext;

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
};

inline Span::Entered Span::enter() const { return Entered(*this); }
inline std::uint64_t Span::id() const { return data_ ? data_->id : 0; }
inline Span Span::parent() const { return data_ ? data_->parent : Span(); }

}  // namespace runtime
