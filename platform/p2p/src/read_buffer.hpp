// Buffers that large received messages are read into. A message read into memory the process
// already has takes no page faults; one grown from nothing takes them on every message (each
// growth a fresh allocation, which the allocator hands back to the system once freed). So the
// buffers are lent by one pool of the process: a read takes the smallest kept buffer that holds
// its message (several messages may be read at once, on any thread), and the message's bytes are
// handed on in that buffer (`lend`), which goes back to the pool when the last holder of those
// bytes lets them go, never earlier.
//
// The bytes a buffer held are wiped whenever it goes back to the pool, and before it is freed or
// replaced by a larger one: a message may carry secret shares. The pool keeps buffers of at most
// kKept bytes, kPooled bytes in all; what it cannot keep is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/shared_bytes.hpp"

namespace p2p::detail {

class ReadBuffer {
 public:
  static constexpr std::size_t kKept = 4 * 1024 * 1024;
  static constexpr std::size_t kPooled = 24 * 1024 * 1024;

  ReadBuffer() = default;
  ReadBuffer(ReadBuffer&& o) noexcept;
  ReadBuffer& operator=(ReadBuffer&& o) noexcept;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  // Wipes the bytes written into it (see `note_used`) and frees it.
  ~ReadBuffer();

  // A kept buffer for a message of `size` bytes: the smallest one that holds it, unless even that
  // one is more than twice as large; otherwise an empty buffer, to grow as the message arrives.
  static ReadBuffer take(std::size_t size);
  // Keeps `b` for a later read, wiped, unless it is larger than kKept or the pool has no room left
  // for it (then it is freed, wiped).
  static void give_back(ReadBuffer b);
  // The first `size` bytes of `b` as shared bytes; the buffer goes back to the pool when the last
  // holder lets them go.
  static core::SharedBytes lend(ReadBuffer b, std::size_t size);
  // The bytes the pool keeps now, all buffers together.
  static std::size_t pooled_bytes();

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t capacity() const { return capacity_; }
  // Grows to `capacity` bytes, keeping the first `keep` (contents beyond them undefined); the
  // bytes of the smaller buffer are wiped before it is freed.
  void grow(std::size_t capacity, std::size_t keep);
  // Records that the first `used` bytes have been written (what a wipe covers).
  void note_used(std::size_t used) {
    if (used > used_) used_ = used;
  }

 private:
  void wipe();

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;  // bytes written since the last wipe
};

}  // namespace p2p::detail
