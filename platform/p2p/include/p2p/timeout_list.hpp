// The time limits of many operations of one strand, kept with one timer. An operation that ends in
// time then costs an entry in a map, not a timer of its own: starting and cancelling a timer per
// operation hands the cancelled wait's completion to the runtime each time, which wakes one of its
// idle threads for nothing.
//
// Limits are set and dropped on any thread (the list is guarded by a mutex); the expiry actions run
// on the executor given at construction, outside the mutex. The list lives while an operation holds
// a limit of it.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace p2p::detail {

class TimeoutList : public std::enable_shared_from_this<TimeoutList> {
 public:
  using Clock = std::chrono::steady_clock;

  // One operation's limit: `on_expiry` runs once, on the list's executor, when `after` has passed and the
  // limit still exists; dropping the limit first dismisses it.
  class Limit {
   public:
    Limit(std::shared_ptr<TimeoutList> list, Clock::duration after, std::function<void()> on_expiry);
    ~Limit();
    Limit(const Limit&) = delete;
    Limit& operator=(const Limit&) = delete;
    bool expired() const { return expired_.load(std::memory_order_acquire); }

   private:
    friend class TimeoutList;
    std::shared_ptr<TimeoutList> list_;
    std::multimap<Clock::time_point, Limit*>::iterator entry_;
    std::function<void()> on_expiry_;
    std::atomic<bool> expired_ = false;
  };

  explicit TimeoutList(boost::asio::any_io_executor strand) : timer_(std::move(strand)) {}

 private:
  void arm(Clock::time_point at);        // under the mutex
  void expire_at(Clock::time_point at);  // the wait armed for `at` ended

  std::mutex mutex_;
  boost::asio::steady_timer timer_;
  std::multimap<Clock::time_point, Limit*> limits_;
  std::optional<Clock::time_point> armed_;  // when the timer's wait ends, while one is under way
};

}  // namespace p2p::detail
