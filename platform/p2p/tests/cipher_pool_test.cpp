// The cipher threads of large Noise transfers are sized to the cores the process may run on, not to
// the machine: a process held to a few cores (a container's cpuset, `taskset`) that started threads
// for every core of the machine would only add hand-offs between threads that cannot run at once.
// And a large write does not depend on them: with every one of them busy, it seals its frames itself.
#include <gtest/gtest.h>
#include <sched.h>

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "frame_batch.hpp"
#include "memory_pipe.hpp"
#include "p2p/frame_sharing.hpp"
#include "p2p/noise.hpp"
#include "run_async.hpp"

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

// Holds every cipher thread of the process on a frame of its own until released.
class BusyCipherThreads {
 public:
  BusyCipherThreads() {
    const std::size_t n = p2p::detail::FrameBatch::helper_threads();
    batch_.start(
        n,
        [this](std::size_t, std::size_t) -> p2p::Result<void> {
          ++holding_;
          while (!released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return {};
        },
        n);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (holding_.load() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    all_held_ = holding_.load() == n;
  }
  ~BusyCipherThreads() {
    release();
    batch_.abandon();
  }
  BusyCipherThreads(const BusyCipherThreads&) = delete;
  BusyCipherThreads& operator=(const BusyCipherThreads&) = delete;
  bool all_held() const { return all_held_; }
  void release() { released_ = true; }
  bool released() const { return released_.load(); }

 private:
  std::atomic<std::size_t> holding_{0};
  std::atomic<bool> released_{false};
  bool all_held_ = false;
  p2p::detail::FrameBatch batch_;
};

// A large write shares its frames with the cipher threads, and takes frames itself while none is
// ready: with every cipher thread held elsewhere (a busy machine, other connections' transfers), it
// still puts all of its frames on the wire, in order, each sealed with the next nonce. The threads are
// let go after a while in any case, so that a write that waits for them ends (and fails the test).
TEST(CipherPool, ALargeWriteIsNotHeldUpByCipherThreadsBusyElsewhere) {
  p2p::noise::set_frame_sharing(p2p::noise::FrameSharing::Always);
  BusyCipherThreads busy;
  ASSERT_TRUE(busy.all_held());
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(5 * i + 1);
  std::vector<std::uint8_t> payload(4 * p2p::noise::kMaxPlaintext + 100);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  std::vector<std::uint8_t> wire;
  bool written_while_held = false;
  p2p::test::run_async([&](p2p::asio::io_context& io) -> p2p::Task<void> {
    p2p::asio::steady_timer let_go(io, std::chrono::seconds(3));
    let_go.async_wait([&](const boost::system::error_code&) { busy.release(); });
    auto [a, b] = p2p::test::memory_pipe(io.get_executor());
    p2p::noise::NoiseStream tx(a, p2p::noise::CipherState(key), p2p::noise::CipherState(key));
    auto written = co_await tx.write(payload);
    written_while_held = !busy.released();
    let_go.cancel();
    CO_ASSERT_TRUE(written) << written.error().display();
    CO_ASSERT_TRUE(co_await tx.close_write());
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      auto n = co_await b->read_some(buf);
      CO_ASSERT_TRUE(n) << n.error().display();
      if (*n == 0) break;
      wire.insert(wire.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  });
  EXPECT_TRUE(written_while_held);
  // The frames, opened one by one by a state of our own, give back the payload.
  p2p::noise::CipherState oracle(key);
  std::vector<std::uint8_t> opened;
  std::size_t at = 0;
  while (at + 2 <= wire.size()) {
    const std::size_t size = (std::size_t(wire[at]) << 8) | wire[at + 1];
    ASSERT_LE(at + 2 + size, wire.size());
    ASSERT_GE(size, p2p::noise::kTagSize);
    std::vector<std::uint8_t> plain(size - p2p::noise::kTagSize);
    ASSERT_TRUE(oracle.decrypt({}, std::span(wire).subspan(at + 2, size), plain.data())) << "frame at " << at;
    opened.insert(opened.end(), plain.begin(), plain.end());
    at += 2 + size;
  }
  EXPECT_EQ(at, wire.size());
  EXPECT_EQ(opened, payload);
}

}  // namespace
