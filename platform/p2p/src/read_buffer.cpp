/*
 * Recycles message buffers through one mutex-guarded pool: take moves a buffer out, and lend or
 * give_back brings it back. Ownership travels by move, so a buffer is either in the pool or with
 * one owner, and the pool's byte count is the summed capacity of what it keeps.
 */
#include "read_buffer.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/secret_bytes.hpp"

namespace p2p::detail {
namespace {

// Every kept buffer is wiped and has no holder.
struct Pool {
  std::mutex mutex;
  std::vector<ReadBuffer> kept;
  std::size_t bytes = 0;
};

Pool& pool() {
  static auto* p = new Pool;  // never destroyed: buffers may come back while the process's statics go
  return *p;
}

}  // namespace

// Zeroing the source's counts leaves it a valid empty buffer, whose later wipe touches no memory.
ReadBuffer::ReadBuffer(ReadBuffer&& o) noexcept
    : bytes_(std::move(o.bytes_)), capacity_(std::exchange(o.capacity_, 0)), used_(std::exchange(o.used_, 0)) {}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& o) noexcept {
  if (this != &o) {
    wipe();
    bytes_ = std::move(o.bytes_);
    capacity_ = std::exchange(o.capacity_, 0);
    used_ = std::exchange(o.used_, 0);
  }
  return *this;
}

ReadBuffer::~ReadBuffer() { wipe(); }

void ReadBuffer::wipe() {
  if (used_ > 0) core::secure_wipe(bytes_.get(), used_);
  used_ = 0;
}

void ReadBuffer::grow(std::size_t capacity, std::size_t keep) {
  if (capacity <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), keep);
  // Must follow the copy, which still needs the old bytes, and precede the assignment that frees
  // them.
  wipe();
  bytes_ = std::move(bigger);
  capacity_ = capacity;
  used_ = keep;
}

ReadBuffer ReadBuffer::take(std::size_t size) {
  auto& p = pool();
  const std::lock_guard lock(p.mutex);
  auto best = p.kept.end();
  for (auto it = p.kept.begin(); it != p.kept.end(); ++it)
    if (it->capacity_ >= size && (best == p.kept.end() || it->capacity_ < best->capacity_)) best = it;
  // For a 1 MiB message a 2 MiB buffer is taken (2 / 2 is not above 1), but a 3 MiB one stays in
  // the pool.
  if (best == p.kept.end() || best->capacity_ / 2 > size) return {};
  ReadBuffer b = std::move(*best);
  p.kept.erase(best);
  p.bytes -= b.capacity_;
  return b;
}

void ReadBuffer::give_back(ReadBuffer b) {
  b.wipe();
  if (b.capacity_ == 0 || b.capacity_ > kKept) return;
  auto& p = pool();
  const std::lock_guard lock(p.mutex);
  // Room is made by letting smaller buffers go: a larger one serves every message they would.
  while (p.bytes + b.capacity_ > kPooled && !p.kept.empty()) {
    auto smallest = std::ranges::min_element(p.kept, {}, &ReadBuffer::capacity_);
    // With buffers of 1, 3 and five times 4 MiB kept (24 MiB), a 4 MiB one pushes out the 1 and
    // the 3, then fits exactly. Once the smallest is no smaller than b, b itself is freed on
    // return.
    if (smallest->capacity_ >= b.capacity_) return;
    p.bytes -= smallest->capacity_;
    p.kept.erase(smallest);
  }
  if (p.bytes + b.capacity_ > kPooled) return;
  p.bytes += b.capacity_;
  p.kept.push_back(std::move(b));
}

core::SharedBytes ReadBuffer::lend(ReadBuffer b, std::size_t size) {
  if (size == 0) {
    give_back(std::move(b));
    return {};
  }
  // Makes the later wipe cover every lent byte, even if the reader noted fewer.
  b.note_used(size);
  struct Lent {
    ReadBuffer buffer;
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    explicit Lent(ReadBuffer b) : buffer(std::move(b)) {}
    ~Lent() { give_back(std::move(buffer)); }
  };
  auto lent = std::make_shared<const Lent>(std::move(b));
  // Fetched before lent is moved away in the call below; moving the owner does not move the heap
  // array.
  const std::uint8_t* data = lent->buffer.data();
  return core::SharedBytes::in_owner(std::move(lent), data, size);
}

std::size_t ReadBuffer::pooled_bytes() {
  auto& p = pool();
  const std::lock_guard lock(p.mutex);
  return p.bytes;
}

}  // namespace p2p::detail
