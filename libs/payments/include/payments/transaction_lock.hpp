// The payer's transaction lock: an asynchronous mutual-exclusion lock that guards no data. A
// booking holds it from before it prepares its bookService call until the receipt wait of that
// transaction has ended, so the signing client assigns nonces to one pending transaction at a time.
//
// Waiters are served first come, first served. A waiter whose coroutine is cancelled leaves the
// queue (its wait throws operation_aborted); a guard released in any way hands the lock to the
// next waiter. Single-threaded: every call comes from the payer's worker thread.
#pragma once

#include <deque>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace payments {

class TransactionLock {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }
    void release() {
      if (lock_) std::exchange(lock_, nullptr)->unlock();
    }

   private:
    friend class TransactionLock;
    explicit Guard(TransactionLock* lock) : lock_(lock) {}
    TransactionLock* lock_;
  };

  TransactionLock() = default;
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;

  boost::asio::awaitable<Guard> lock();
  bool locked() const { return locked_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor ex) : timer(std::move(ex)) {}
    boost::asio::steady_timer timer;
    bool granted = false;
  };
  void unlock();

  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace payments
