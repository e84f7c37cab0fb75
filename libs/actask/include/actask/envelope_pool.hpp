// Recycled memory for mailbox envelopes.
//
// An envelope is made by its sender on one thread and freed by the task's run, usually on another.
// `allocate` / `deallocate` keep freed blocks of a few size classes (up to `kLargestPooled` bytes)
// in a cache per thread and pass whole batches between threads through one shared depot, so a
// steady stream of envelopes costs no call into the general allocator. Larger sizes, and every
// size in builds with AddressSanitizer (which must see each envelope's own lifetime), go to the
// global `operator new` / `operator delete`.
//
// Thread safety: both functions may be called from any thread; a block may be freed on another
// thread than the one that allocated it. `deallocate` must be given the size that was allocated.
#pragma once

#include <cstddef>

namespace actask::envelope_pool {

inline constexpr std::size_t kLargestPooled = 512;

void* allocate(std::size_t size);
void deallocate(void* block, std::size_t size) noexcept;

}  // namespace actask::envelope_pool
