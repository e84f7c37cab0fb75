// The installed pipeline: a filter and layers that receive every span and event it passes.
//
// Layers are called on the thread that opens, closes or logs, so they must be thread-safe and must
// not block (file output goes through a non-blocking writer, export through a bounded queue).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "tracing/filter.hpp"
#include "tracing/span.hpp"

namespace tracing {

class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_new_span(const SpanData&) {}
  virtual void on_event(const Event&) {}
  // Called once, when the span's last handle has gone and its children have closed.
  virtual void on_close(const SpanData&) {}
  // True when the layer reads SpanData::records (events and closed children, in order).
  virtual bool wants_records() const { return false; }
};

class Subscriber {
 public:
  Subscriber(Filter filter, std::vector<std::unique_ptr<Layer>> layers);
  const Filter& filter() const { return filter_; }
  bool keeps_records() const { return records_; }
  const std::vector<std::unique_ptr<Layer>>& layers() const { return layers_; }

  // Held around every call into the layers; false once the subscriber is retired, and then the
  // layers must not be called.
  class [[nodiscard]] Call {
   public:
    explicit Call(const Subscriber* s);
    Call(const Call&) = delete;
    ~Call();
    explicit operator bool() const { return s_ != nullptr; }

   private:
    const Subscriber* s_;
  };
  Call call() const { return Call(this); }
  // From now on the layers are not called; returns once no call is in progress.
  void retire();

 private:
  Filter filter_;
  std::vector<std::unique_ptr<Layer>> layers_;
  bool records_ = false;
  mutable std::atomic<int> calls_{0};
  std::atomic<bool> retired_{false};
};

// Makes `subscriber` the process-wide pipeline (replacing any earlier one; spans opened before
// keep reporting to the one that was current when they opened), and records the runtime's spans
// (runtime::Span) through it as spans of the pipeline, at INFO. Null uninstalls, and shuts down
// every pipeline installed so far: spans still open, of the pipeline or of the runtime, close
// without reaching any layer, so the outputs the layers write to may go once this returns.
void install(std::shared_ptr<Subscriber> subscriber);
std::shared_ptr<Subscriber> installed();

}  // namespace tracing
