#pragma once

#include <chrono>
#include <expected>
#include <future>
#include <memory>

#include "runtime/spawn.hpp"

namespace runtime::test {

// A small runtime for one test, torn down at the end of the test.
struct RuntimeFixture {
  Runtime rt{4};
  template <class T>
  T run(boost::asio::awaitable<T> body) {
    auto r = block_on(rt, std::move(body));
    if (!r) throw std::runtime_error("task failed");
    if constexpr (!std::is_void_v<T>) return std::move(*r);
  }
};

// Tells a test when what a task held is gone: hand `take()` to the task, then `wait()` for the last
// copy of it to be destroyed.
class DropSignal {
 public:
  std::shared_ptr<void> take() { return std::move(token_); }
  // True once every copy of the token is gone; false when that took longer than `limit`.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    return gone_.wait_for(limit) == std::future_status::ready;
  }

 private:
  // Shared with the token's deleter, which may outlive this object when the wait gave up.
  std::shared_ptr<std::promise<void>> dropped_ = std::make_shared<std::promise<void>>();
  std::future<void> gone_ = dropped_->get_future();
  std::shared_ptr<void> token_{nullptr, [dropped = dropped_](void*) { dropped->set_value(); }};
};

}  // namespace runtime::test
