/*
 * A coroutine lock that passes straight from holder to the longest waiter. Each waiter sleeps on a
 * timer that never expires by itself, and unlock() wakes it by cancelling that timer. Nothing here
 * synchronises locked_ or waiters_, so calls must not run in parallel.
 */
#include "payments/transaction_lock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace payments {

namespace asio = boost::asio;

asio::awaitable<TransactionLock::Guard> TransactionLock::lock() {
  if (!locked_ && waiters_.empty()) {
    locked_ = true;
    co_return Guard(this);
  }
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_at(asio::steady_timer::time_point::max());
  waiters_.push_back(waiter);
  // The result is ignored because a handover and an outside cancellation both end the wait as a
  // cancelled timer; granted tells them apart.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Handed over by unlock(): the lock stays held on our behalf.
  if (waiter->granted) co_return Guard(this);
  // The wait was cancelled from outside.
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
  throw boost::system::system_error(asio::error::operation_aborted);
}

void TransactionLock::unlock() {
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  auto next = std::move(waiters_.front());
  waiters_.pop_front();
  next->granted = true;
  next->timer.cancel();
}

}  // namespace payments
