/*
 * Waits for the replies to sends that were already started. answers_in_order reports the first
 * failure and leaves its position in next, while drain receives replies without looking at them
 * until a deadline.
 */
#include "cvm_runtime/services/transport/task_transport_service.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace cvm_runtime::services::transport::detail {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto& logger = ::runtime::log::lasting("cvm_runtime::services::transport");
  return logger;
}

// Both arguments are references, so they must outlive the coroutine. On failure next still points
// at the failed entry; on success it equals pending.size().
boost::asio::awaitable<SendResult> answers_in_order(std::vector<PendingSend>& pending, std::size_t& next) {
  for (; next < pending.size(); ++next) {
    auto& p = pending[next];
    if (!p) co_return std::unexpected(std::move(p.error()));
    auto answer = co_await p->recv();
    if (!answer) co_return std::unexpected(TransportError{actask::GeneralError("Reply channel was dropped").display()});
    if (!*answer) co_return std::unexpected(TransportError{answer->error().display()});
  }
  co_return SendResult{};
}

// Takes the vector by value, so the coroutine frame keeps the reply channels alive while it waits.
boost::asio::awaitable<void> drain(std::vector<PendingSend> pending, std::chrono::steady_clock::time_point until) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, until);
  auto drained = [](std::vector<PendingSend>& rest) -> boost::asio::awaitable<void> {
    for (auto& p : rest)
      if (p) (void)co_await p->recv();
  };
  using namespace boost::asio::experimental::awaitable_operators;
  (void)co_await (drained(pending) || ::cvm_runtime::util::expiry(timer));
}

}  // namespace cvm_runtime::services::transport::detail
