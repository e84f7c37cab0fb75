// A file writer that never blocks the logging thread.
//
// Lines go into a bounded queue (128,000 lines by default) that one background thread writes out;
// a line offered while the queue is full is dropped and counted. Queued lines are copied into one
// buffer that the writer thread takes whole, so queuing allocates nothing once the buffer has grown
// and the writer holds the lock only to swap buffers. `write` may be called from any
// thread. The writer thread lives until its `WriterGuard` is destroyed, which writes out every
// queued line first.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tracing {

inline constexpr std::size_t kWriterQueueLines = 128'000;
// How often the writer thread writes out what has queued (earlier when half the queue is used or
// someone flushes).
inline constexpr std::chrono::milliseconds kWritePeriod{20};

class NonBlockingWriter {
 public:
  // Takes ownership of `file` (opened for appending); closes it when the writer stops.
  NonBlockingWriter(std::FILE* file, std::size_t capacity = kWriterQueueLines);
  ~NonBlockingWriter();
  NonBlockingWriter(const NonBlockingWriter&) = delete;

  // Queues one line (without its line break); false when it was dropped.
  bool write(std::string_view line);
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Waits until every line queued so far is written and flushed.
  void flush();
  void stop();

 private:
  void run();

  std::FILE* file_;
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::string queue_;  // queued lines, each ending in a line break
  std::size_t queued_lines_ = 0;
  std::uint64_t queued_total_ = 0;
  std::uint64_t written_total_ = 0;
  int flush_waiters_ = 0;
  bool stopping_ = false;
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

// Keeps the writer thread alive; destroying it writes out the queue and stops the thread.
class WriterGuard {
 public:
  explicit WriterGuard(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  WriterGuard(WriterGuard&&) = default;
  WriterGuard& operator=(WriterGuard&&) = default;
  ~WriterGuard() {
    if (writer_) writer_->stop();
  }
  NonBlockingWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<NonBlockingWriter> writer_;
};

}  // namespace tracing
