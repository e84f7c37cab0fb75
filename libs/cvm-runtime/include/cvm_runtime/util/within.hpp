// Awaiting an operation for a bounded time: the result, or nothing when the time ran out first
// (the operation is then cancelled).
//
// `expiry` is the timer's side of such a race: it ends without throwing when the race cancels it,
// which is the usual end of every bounded wait, so that the common path raises no exception.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cvm_runtime::util {

// Waits for `timer`; a cancelled wait ends like an expired one.
inline boost::asio::awaitable<void> expiry(boost::asio::steady_timer& timer) {
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

template <class R>
boost::asio::awaitable<std::optional<R>> within(boost::asio::awaitable<R> op,
                                                std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || expiry(timer));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}

}  // namespace cvm_runtime::util
