/*
 * Supplies the real-time clock: `now` reads the steady clock, and its timers pass polling and
 * wakers on to a `runtime::Deadline`. Changes to the wall time therefore do not move a deadline.
 */
#include "actask/clock.hpp"

#include "runtime/deadline.hpp"

namespace actask {

namespace {

class SteadyTimer final : public TimerSource {
 public:
  SteadyTimer(boost::asio::any_io_executor ex, Clock::time_point at) : deadline_(std::move(ex), at) {}
  std::optional<std::monostate> poll() override { return deadline_.poll(); }
  void set_waker(std::shared_ptr<runtime::detail::Notify> n) override { deadline_.set_waker(std::move(n)); }

 private:
  runtime::Deadline deadline_;
};

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<TimerSource> timer_at(boost::asio::any_io_executor ex, time_point at) override {
    return std::make_unique<SteadyTimer>(std::move(ex), at);
  }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
  // The shared pointer itself is leaked on purpose, so the clock stays usable during static
  // destruction.
  static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SteadyClock>());
  return *clock;
}

}  // namespace actask
