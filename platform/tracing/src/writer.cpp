#include "tracing/writer.hpp"

#include <string>

namespace tracing {

NonBlockingWriter::NonBlockingWriter(std::FILE* file, std::size_t capacity)
    : file_(file), capacity_(capacity), thread_([this] { run(); }) {}

NonBlockingWriter::~NonBlockingWriter() { stop(); }

bool NonBlockingWriter::write(std::string_view line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queued_lines_ >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    queue_.append(line);
    queue_.push_back('\n');
    ++queued_lines_;
    ++queued_total_;
    // The writer wakes on its own every kWritePeriod; a filling queue wakes it early. Not waking it
    // for every line keeps a system call off the logging thread.
    wake = queued_lines_ == capacity_ / 2;
  }
  if (wake) wake_.notify_one();
  return true;
}

void NonBlockingWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_total_;
  ++flush_waiters_;
  wake_.notify_one();
  drained_.wait(lock, [&] { return written_total_ >= target || !thread_.joinable(); });
  --flush_waiters_;
}

void NonBlockingWriter::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (file_) std::fclose(file_);
  file_ = nullptr;
  drained_.notify_all();
}

void NonBlockingWriter::run() {
  // The two buffers (the queue and the batch being written) change places every period and keep
  // their capacity, so a steady stream of lines is queued without allocating or touching fresh
  // pages. A buffer above this size that its batch filled to less than a quarter is released: the
  // memory of a burst goes back once logging is quiet again.
  constexpr std::size_t kKeptBytes = 1 << 20;
  std::string batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, kWritePeriod,
                   [&] { return stopping_ || flush_waiters_ > 0 || queued_lines_ >= capacity_ / 2; });
    if (queued_lines_ == 0 && stopping_) return;
    batch.swap(queue_);
    const auto n = queued_lines_;
    queued_lines_ = 0;
    lock.unlock();
    if (!batch.empty()) {
      std::fwrite(batch.data(), 1, batch.size(), file_);
      std::fflush(file_);
    }
    if (batch.capacity() > kKeptBytes && batch.size() < batch.capacity() / 4) {
      std::string().swap(batch);
    } else {
      batch.clear();
    }
    lock.lock();
    written_total_ += n;
    drained_.notify_all();
  }
}

}  // namespace tracing
