#include "frame_batch.hpp"

#include "p2p/frame_sharing.hpp"
#include "runtime/cores.hpp"

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace p2p::detail {

struct FrameBatch::State {
  State(std::size_t n, Work w, std::function<void()> done)
      : count(n), work(std::move(w)), on_frame(std::move(done)), frames(std::make_unique<std::atomic<int>[]>(n)) {
    for (std::size_t i = 0; i < n; ++i) frames[i].store(0, std::memory_order_relaxed);
  }
  // Takes and handles frames until none is left.
  void run() {
    if (next.load(std::memory_order_relaxed) >= count) return;
    const std::size_t slot = joined.fetch_add(1, std::memory_order_relaxed) + 1;
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      auto r = work(i, slot);
      if (!r) {
        std::lock_guard lock(mutex);
        if (!error || i < error_index) {
          error = r.error();
          error_index = i;
        }
      }
      {
        std::lock_guard lock(mutex);
        frames[i].store(r ? 1 : 2, std::memory_order_release);
      }
      changed.notify_all();
      if (on_frame) on_frame();
    }
  }

  const std::size_t count;
  const Work work;
  const std::function<void()> on_frame;
  std::unique_ptr<std::atomic<int>[]> frames;  // 0 pending, 1 done, 2 failed
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> joined{0};  // cipher threads that took part
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Error> error;
  std::size_t error_index = 0;
};

namespace {

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins for about `budget` while `idle()` holds; false when the budget ran out first.
template <class Idle>
bool spin_while(Idle idle, std::chrono::microseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  for (int i = 0; idle(); ++i) {
    cpu_relax();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

// A hand-off costs a thread wake-up (dear on a virtual machine) unless the thread still looks for
// work: a cipher thread that finished spins this long before it sleeps. About what a sleep and a
// wake-up cost, and no longer: the batch that comes after the last one within a few microseconds
// (the other entries of a batch asking for several threads, the next stream's) is found in the
// queue or during the spin, while one that comes later mostly comes much later (the next read of a
// stream waiting for its bytes, the next message: tens of microseconds to milliseconds), and every
// spin that finds nothing costs its whole length, on each of the threads. A batch that finds the
// threads asleep loses nothing to it but their wake-up: the stream's own thread takes frames
// meanwhile. A stream waiting for a frame of the cipher thread (one frame's work at most) spins
// longer, as its wait is bounded.
constexpr std::chrono::microseconds kIdleSpin{30};
constexpr std::chrono::microseconds kSpin{50};

// What the machine offers the cipher threads: its load average and the cores the process may run on
// (its CPU affinity). Both are read once a second, by whichever thread looks first after the second
// is over: a large write asks at its start, and a system call there for each would cost more than
// the answer is worth between two samples.
struct Host {
  double load = std::numeric_limits<double>::infinity();
  std::size_t cores = 1;
};

struct HostSample {
  std::atomic<std::int64_t> next_ms{0};
  std::atomic<double> load{std::numeric_limits<double>::infinity()};
  std::atomic<std::size_t> cores{1};

  // Two threads that look at once both sample; the second's figures stand.
  void take(std::int64_t now_ms) {
    double sample = 0;
    // Unreadable: no core counts as spare.
    load.store(getloadavg(&sample, 1) == 1 ? sample : std::numeric_limits<double>::infinity(),
               std::memory_order_relaxed);
    cores.store(runtime::usable_cores(), std::memory_order_relaxed);
    // Last, so that a thread that finds the sample fresh reads its figures (and not the first ones).
    next_ms.store(now_ms + 1000, std::memory_order_release);
  }
};

HostSample& host_sample() {
  static HostSample sample;
  return sample;
}

std::int64_t now_ms() { return std::chrono::steady_clock::now().time_since_epoch() / std::chrono::milliseconds(1); }

Host host() {
  HostSample& s = host_sample();
  const std::int64_t now = now_ms();
  if (now >= s.next_ms.load(std::memory_order_acquire)) s.take(now);
  return Host{s.load.load(std::memory_order_relaxed), s.cores.load(std::memory_order_relaxed)};
}

class Pool {
 public:
  static Pool& instance() {
    // Never destroyed: its threads wait for work until the process ends, and a stream torn down
    // during exit may still hand them a batch (which they find empty or finish).
    static Pool* pool = new Pool;
    return *pool;
  }
  // Enough for the large transfers of several connections at once (a client's connections to the
  // nodes of a cluster share one worker), and at most a third of the cores the process may run on
  // (its CPU affinity: a container's cpuset or `taskset` holds it to fewer than the machine has).
  static std::size_t threads() { return std::clamp<std::size_t>(host().cores / 3, 1, 4); }

  // `helpers` threads may take part in the batch; the pool grows to that many threads.
  void submit(const std::shared_ptr<FrameBatch::State>& batch, std::size_t helpers) {
    std::size_t wake = 0;
    {
      std::lock_guard lock(mutex_);
      for (; started_ < helpers; ++started_) std::thread([this] { run(); }).detach();
      for (std::size_t i = 0; i < helpers; ++i) queue_.push_back(batch);
      queued_.store(queue_.size(), std::memory_order_relaxed);
      const std::size_t spinning = static_cast<std::size_t>(spinning_.load(std::memory_order_relaxed));
      wake = helpers > spinning ? helpers - spinning : 0;
    }
    if (wake == 1)
      work_.notify_one();
    else if (wake > 1)
      work_.notify_all();
  }

 private:
  Pool() = default;

  void run() {
    for (;;) {
      spinning_.fetch_add(1, std::memory_order_relaxed);
      spin_while([&] { return queued_.load(std::memory_order_relaxed) == 0; }, kIdleSpin);
      spinning_.fetch_sub(1, std::memory_order_relaxed);
      std::shared_ptr<FrameBatch::State> batch;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        batch = std::move(queue_.front());
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_relaxed);
      }
      batch->run();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<FrameBatch::State>> queue_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinning_{0};
  std::size_t started_ = 0;  // threads started; under mutex_
};

}  // namespace

namespace {

std::atomic<noise::FrameSharing> sharing{noise::FrameSharing::Auto};

// The load average counts runnable threads, this process's busy ones included: below the number of
// cores the process may run on less one, a cipher thread finds a core of its own.
bool core_to_spare() {
  const Host now = host();
  return now.load < static_cast<double>(now.cores) - 1;
}

}  // namespace

bool FrameBatch::worthwhile() {
  switch (sharing.load(std::memory_order_relaxed)) {
    case noise::FrameSharing::Always:
      return true;
    case noise::FrameSharing::Never:
      return false;
    default:
      return core_to_spare();
  }
}

void FrameBatch::start(std::size_t count, Work work, std::size_t helpers, std::function<void()> on_frame) {
  state_ = std::make_shared<State>(count, std::move(work), std::move(on_frame));
  Pool::instance().submit(state_, std::clamp<std::size_t>(helpers, 1, Pool::threads()));
}

std::size_t FrameBatch::helper_threads() { return Pool::threads(); }

void FrameBatch::sample_host() { host_sample().take(now_ms()); }

std::size_t FrameBatch::count() const { return state_ ? state_->count : 0; }

FrameBatch::Frame FrameBatch::frame(std::size_t index) const {
  switch (state_->frames[index].load(std::memory_order_acquire)) {
    case 0:
      return Frame::Pending;
    case 1:
      return Frame::Done;
    default:
      return Frame::Failed;
  }
}

std::optional<Error> FrameBatch::failure() const {
  std::lock_guard lock(state_->mutex);
  return state_->error;
}

bool FrameBatch::take_one() {
  State& s = *state_;
  const std::size_t i = s.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= s.count) return false;
  auto r = s.work(i, 0);
  if (!r) {
    std::lock_guard lock(s.mutex);
    if (!s.error || i < s.error_index) {
      s.error = r.error();
      s.error_index = i;
    }
  }
  s.frames[i].store(r ? 1 : 2, std::memory_order_release);
  return true;
}

void FrameBatch::wait_for(std::size_t index) {
  State& s = *state_;
  auto pending = [&] { return s.frames[index].load(std::memory_order_acquire) == 0; };
  if (spin_while(pending, kSpin)) return;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return !pending(); });
}

void FrameBatch::abandon() {
  if (!state_) return;
  State& s = *state_;
  // Frames nobody took are taken now, and left undone.
  const std::size_t taken = std::min(s.next.exchange(s.count, std::memory_order_relaxed), s.count);
  for (std::size_t i = 0; i < taken; ++i) wait_for(i);
  state_.reset();
}

}  // namespace p2p::detail

namespace p2p::noise {

void set_frame_sharing(FrameSharing mode) { detail::sharing.store(mode, std::memory_order_relaxed); }

bool frame_sharing_now() { return detail::FrameBatch::worthwhile(); }

}  // namespace p2p::noise
