// A timer that can take part in a select (runtime/select.hpp).
//
// `Deadline` starts its timer when it is first waited on and reports ready (`std::monostate`) once
// the time has passed; it stays ready after that. Destroying it cancels the timer. Its timer
// completion only touches shared state, so the deadline can be destroyed at any time.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/notify.hpp"

namespace runtime {

class Deadline {
 public:
  using output_type = std::monostate;

  Deadline(boost::asio::any_io_executor ex, std::chrono::steady_clock::duration after)
      : timer_(std::move(ex), after), shared_(std::make_shared<Shared>()) {}
  ~Deadline() { timer_.cancel(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  std::optional<std::monostate> poll() {
    start();
    if (shared_->fired.load(std::memory_order_acquire)) return std::monostate{};
    return std::nullopt;
  }
  void set_waker(std::shared_ptr<detail::Notify> n) {
    std::lock_guard lock(shared_->mutex);
    shared_->waker = std::move(n);
  }
  void reset_waker() { set_waker(nullptr); }

 private:
  struct Shared {
    std::atomic<bool> fired{false};
    std::mutex mutex;
    std::shared_ptr<detail::Notify> waker;
  };

  void start() {
    if (started_) return;
    started_ = true;
    timer_.async_wait([s = shared_](boost::system::error_code ec) {
      if (ec) return;
      s->fired.store(true, std::memory_order_release);
      std::shared_ptr<detail::Notify> w;
      {
        std::lock_guard lock(s->mutex);
        w = s->waker;
      }
      if (w) w->notify();
    });
  }

  boost::asio::steady_timer timer_;
  std::shared_ptr<Shared> shared_;
  bool started_ = false;
};

}  // namespace runtime
