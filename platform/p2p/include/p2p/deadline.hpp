// A deadline that runs an action (typically closing a stream) when it passes, unless it is
// dismissed first by the destructor. Lives on one executor, like the streams it guards.
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace p2p {

class Deadline {
 public:
  Deadline(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration after,
           std::function<void()> on_expiry)
      : state_(std::make_shared<State>(ex, after)) {
    state_->timer.async_wait([s = state_, f = std::move(on_expiry)](const boost::system::error_code& ec) {
      if (ec || s->dismissed) return;
      s->expired = true;
      f();
    });
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    state_->dismissed = true;
    state_->timer.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    State(const boost::asio::any_io_executor& ex, std::chrono::steady_clock::duration after) : timer(ex, after) {}
    boost::asio::steady_timer timer;
    bool expired = false, dismissed = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace p2p
