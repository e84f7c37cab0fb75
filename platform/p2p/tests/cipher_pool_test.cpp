// The cipher threads of large Noise transfers are sized to the cores the process may run on, not to
// the machine: a process held to a few cores (a container's cpuset, `taskset`) that started threads
// for every core of the machine would only add hand-offs between threads that cannot run at once.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "frame_batch.hpp"
#include "p2p/frame_sharing.hpp"

namespace {

// Holds the calling thread (the only one of the process that asks) to its first `n` cores.
class HeldToCores {
 public:
  HeldToCores() {
    CPU_ZERO(&all_);
    held_ = ::sched_getaffinity(0, sizeof all_, &all_) == 0;
    for (int c = 0; held_ && c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all_)) cores_.push_back(c);
  }
  ~HeldToCores() {
    if (held_) (void)::sched_setaffinity(0, sizeof all_, &all_);
    p2p::detail::FrameBatch::sample_host();
  }
  HeldToCores(const HeldToCores&) = delete;
  HeldToCores& operator=(const HeldToCores&) = delete;

  std::size_t available() const { return cores_.size(); }
  // The pool reads the cores once a second: it is made to look again at once.
  bool hold(std::size_t n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < n; ++i) CPU_SET(cores_[i], &some);
    const bool held = ::sched_setaffinity(0, sizeof some, &some) == 0;
    p2p::detail::FrameBatch::sample_host();
    return held;
  }

 private:
  cpu_set_t all_;
  bool held_ = false;
  std::vector<int> cores_;
};

// At most a third of the process's cores (and at least one thread); with a single core there is
// never one to spare, whatever the machine's load, so large transfers keep their frames to
// themselves.
TEST(CipherPool, SizedToTheCoresTheProcessMayRunOn) {
  HeldToCores cores;
  ASSERT_GT(cores.available(), 0u);
  p2p::noise::set_frame_sharing(p2p::noise::FrameSharing::Auto);
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{6}, cores.available()}) {
    if (n > cores.available()) continue;
    SCOPED_TRACE(n);
    ASSERT_TRUE(cores.hold(n));
    const std::size_t threads = p2p::detail::FrameBatch::helper_threads();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, std::max<std::size_t>(1, n / 3));
    if (n == 1) {
      EXPECT_FALSE(p2p::noise::frame_sharing_now());
    }
  }
}

// A batch started with more helpers than the pool may have takes at most that many: the frames it
// hands out carry no slot beyond them, and every frame is done.
TEST(CipherPool, ABatchTakesNoMoreHelpersThanThePoolMayHave) {
  HeldToCores cores;
  ASSERT_TRUE(cores.hold(std::min<std::size_t>(cores.available(), 2)));
  constexpr std::size_t kFrames = 256;
  std::vector<std::size_t> slots(kFrames, ~std::size_t{0});
  p2p::detail::FrameBatch batch;
  batch.start(
      kFrames,
      [&](std::size_t i, std::size_t slot) -> p2p::Result<void> {
        slots[i] = slot;
        return {};
      },
      64);
  while (batch.take_one()) {
  }
  for (std::size_t i = 0; i < kFrames; ++i) batch.wait_for(i);
  for (std::size_t i = 0; i < kFrames; ++i) {
    EXPECT_EQ(batch.frame(i), p2p::detail::FrameBatch::Frame::Done) << i;
    EXPECT_LE(slots[i], p2p::detail::FrameBatch::helper_threads()) << i;
  }
  batch.abandon();
}

}  // namespace
