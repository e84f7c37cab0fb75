// Test helper (target corvane::actask_testing): a clock that moves only when the test says so.
//
// `advance(d)` moves the time forward and makes every timer whose time has come ready (waking the
// select that waits on it). Timers and `now()` may be used from any thread.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "actask/clock.hpp"

namespace actask::testing {

class FakeClock : public Clock, public std::enable_shared_from_this<FakeClock> {
 public:
  static std::shared_ptr<FakeClock> make() { return std::make_shared<FakeClock>(); }

  time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  std::unique_ptr<TimerSource> timer_at(boost::asio::any_io_executor, time_point at) override {
    auto shared = std::make_shared<Shared>();
    shared->at = at;
    std::lock_guard lock(mutex_);
    shared->fired = at <= now_;
    timers_.push_back(shared);
    ++armed_;
    return std::make_unique<Source>(shared);
  }

  void advance(duration d) {
    std::vector<std::shared_ptr<runtime::detail::Notify>> wake;
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      std::vector<std::weak_ptr<Shared>> keep;
      for (auto& w : timers_) {
        auto t = w.lock();
        if (!t) continue;
        std::lock_guard tl(t->mutex);
        if (!t->fired && t->at <= now_) {
          t->fired = true;
          if (t->waker) wake.push_back(t->waker);
        } else if (!t->fired) {
          keep.push_back(w);
        }
      }
      timers_ = std::move(keep);
    }
    for (auto& n : wake) n->notify();
  }

  // How many timers were ever made (a periodic loop makes one per tick).
  std::size_t timers_armed() const {
    std::lock_guard lock(mutex_);
    return armed_;
  }
  // Timers made and not yet ready.
  std::size_t timers_pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(timers_.begin(), timers_.end(), [](const std::weak_ptr<Shared>& w) { return !w.expired(); }));
  }

 private:
  struct Shared {
    std::mutex mutex;
    time_point at;
    bool fired = false;
    std::shared_ptr<runtime::detail::Notify> waker;
  };
  struct Source : TimerSource {
    explicit Source(std::shared_ptr<Shared> s) : shared(std::move(s)) {}
    std::shared_ptr<Shared> shared;
    std::optional<std::monostate> poll() override {
      std::lock_guard lock(shared->mutex);
      if (shared->fired) return std::monostate{};
      return std::nullopt;
    }
    void set_waker(std::shared_ptr<runtime::detail::Notify> n) override {
      std::lock_guard lock(shared->mutex);
      shared->waker = std::move(n);
    }
  };

  mutable std::mutex mutex_;
  time_point now_{std::chrono::hours(1)};
  std::vector<std::weak_ptr<Shared>> timers_;
  std::size_t armed_ = 0;
};

}  // namespace actask::testing
