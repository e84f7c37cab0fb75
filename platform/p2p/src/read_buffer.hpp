// A buffer that received messages are read into, kept by each thread for its next reads. A large
// message read into memory the process already has takes no page faults; one grown from nothing
// takes them on every message (each growth a fresh allocation, which the allocator hands back to
// the system once freed). A thread keeps one buffer, of at most kKept bytes; a read that finds it
// taken (another read on the thread is under way) starts one of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace p2p::detail {

class ReadBuffer {
 public:
  static constexpr std::size_t kKept = 4 * 1024 * 1024;

  // The thread's kept buffer, or an empty one.
  static ReadBuffer take() { return std::exchange(kept(), ReadBuffer{}); }
  // Keeps `b` for the thread's next read, unless it is larger than kKept.
  static void give_back(ReadBuffer b) {
    if (b.capacity_ > 0 && b.capacity_ <= kKept && kept().capacity_ <= b.capacity_) kept() = std::move(b);
  }

  std::uint8_t* data() { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  // Grows to `capacity` bytes, keeping the first `keep` (contents beyond them undefined).
  void grow(std::size_t capacity, std::size_t keep) {
    if (capacity <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), keep);
    bytes_ = std::move(bigger);
    capacity_ = capacity;
  }

 private:
  static ReadBuffer& kept() {
    thread_local ReadBuffer buffer;
    return buffer;
  }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
};

}  // namespace p2p::detail
