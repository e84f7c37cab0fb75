#include "actask/envelope_pool.hpp"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace actask::envelope_pool {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

constexpr std::size_t kClassStep = 64;
constexpr std::size_t kClasses = kLargestPooled / kClassStep;
// Blocks a thread keeps per class before it hands a batch of `kBatch` to the depot.
constexpr std::size_t kBatch = 128;
constexpr std::size_t kThreadLimit = 2 * kBatch;
// Batches the depot keeps per class; beyond, freed batches go back to the general allocator.
constexpr std::size_t kDepotLimit = 16;

struct FreeBlock {
  FreeBlock* next;
};

// A chain of free blocks of one class.
struct Chain {
  FreeBlock* head = nullptr;
  std::size_t count = 0;

  void push(void* p) {
    auto* b = static_cast<FreeBlock*>(p);
    b->next = head;
    head = b;
    ++count;
  }
  void* pop() {
    FreeBlock* b = head;
    head = b->next;
    --count;
    // Blocks are mostly freed on the consumer's core: fetch the next one now, so that the next
    // `pop` (which reads its link) and the envelope written into it do not wait for it.
    if (head) __builtin_prefetch(head, 1);
    return b;
  }
  // Splits off the first `n` blocks (n <= count).
  Chain split(std::size_t n) {
    Chain out{head, n};
    FreeBlock* last = head;
    for (std::size_t i = 1; i < n; ++i) last = last->next;
    head = last->next;
    last->next = nullptr;
    count -= n;
    return out;
  }
  void release_all() {
    while (head) ::operator delete(pop());
  }
};

std::size_t class_of(std::size_t size) { return (size + kClassStep - 1) / kClassStep - 1; }
std::size_t block_size(std::size_t cls) { return (cls + 1) * kClassStep; }

// Batches shared between threads. Never destroyed: threads may exit after static destruction began.
struct Depot {
  Depot() {
    for (auto& b : batches) b.reserve(kDepotLimit);  // handing a batch back never allocates
  }
  std::mutex mutex;
  std::array<std::vector<Chain>, kClasses> batches;
};
Depot& depot() {
  static Depot* d = new Depot;
  return *d;
}

struct ThreadCache {
  std::array<Chain, kClasses> chains;

  ~ThreadCache() {
    for (std::size_t cls = 0; cls < kClasses; ++cls) give_back(cls, chains[cls].count);
  }

  void* allocate(std::size_t cls) {
    Chain& c = chains[cls];
    if (c.count == 0) {
      auto& d = depot();
      std::lock_guard lock(d.mutex);
      auto& mine = d.batches[cls];
      if (!mine.empty()) {
        c = mine.back();
        mine.pop_back();
      }
    }
    if (c.count == 0) return ::operator new(block_size(cls));
    return c.pop();
  }

  void deallocate(void* p, std::size_t cls) {
    Chain& c = chains[cls];
    c.push(p);
    if (c.count >= kThreadLimit) give_back(cls, kBatch);
  }

  void give_back(std::size_t cls, std::size_t n) {
    if (n == 0) return;
    Chain batch = chains[cls].split(n);
    {
      auto& d = depot();
      std::lock_guard lock(d.mutex);
      auto& theirs = d.batches[cls];
      if (theirs.size() < kDepotLimit) {
        theirs.push_back(batch);
        return;
      }
    }
    batch.release_all();
  }
};

thread_local ThreadCache cache;

}  // namespace

void* allocate(std::size_t size) {
  if (!kPooling || size == 0 || size > kLargestPooled) return ::operator new(size);
  return cache.allocate(class_of(size));
}

void deallocate(void* block, std::size_t size) noexcept {
  if (!kPooling || size == 0 || size > kLargestPooled) {
    ::operator delete(block, size);
    return;
  }
  cache.deallocate(block, class_of(size));
}

}  // namespace actask::envelope_pool
