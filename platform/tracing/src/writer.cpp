#include "tracing/writer.hpp"

#include <vector>

namespace tracing {

NonBlockingWriter::NonBlockingWriter(std::FILE* file, std::size_t capacity)
    : file_(file), capacity_(capacity), thread_([this] { run(); }) {}

NonBlockingWriter::~NonBlockingWriter() { stop(); }

bool NonBlockingWriter::write(std::string line) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    line.push_back('\n');
    queue_.push_back(std::move(line));
    ++queued_total_;
    // The writer wakes on its own every kWritePeriod; a filling queue wakes it early. Not waking it
    // for every line keeps a system call off the logging thread.
    wake = queue_.size() == capacity_ / 2;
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
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait_for(lock, kWritePeriod,
                   [&] { return stopping_ || flush_waiters_ > 0 || queue_.size() >= capacity_ / 2; });
    if (queue_.empty() && stopping_) return;
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    lock.unlock();
    for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    const auto n = batch.size();
    batch.clear();
    lock.lock();
    written_total_ += n;
    drained_.notify_all();
  }
}

}  // namespace tracing
