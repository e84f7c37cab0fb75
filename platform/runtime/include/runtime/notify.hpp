// A wake-up flag that coroutines can wait on; the building block of every channel of the runtime
// and of `runtime::Signal` (runtime/signal.hpp).
//
// Producers call `notify()` from any thread. It wakes every coroutine waiting at that moment; when
// nobody waits, the wake-up is remembered (one flag, not a count) and the next wait completes at
// once, so a consumer that checks its sources after registering and before waiting never misses a
// wake-up. Waiting only ever reports "something may have changed": it takes nothing from any
// channel, so a wait that is cancelled (per-operation cancellation, or the task being cancelled)
// loses no item. Spurious wake-ups are allowed: waiters re-check their condition.
//
// `close()` completes every current waiter with `operation_aborted`; later waits still work. The
// owner of a `Notify` that may have waiters calls it before letting go, so that no waiting
// coroutine is destroyed without being resumed.
//
// Completion is always posted to the waiter's associated executor (or the fallback executor given
// at construction when the waiter has none), never run inside `notify()`.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

namespace runtime::detail {

class Notify : public std::enable_shared_from_this<Notify> {
 public:
  struct Handler {
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    boost::asio::any_io_executor executor;
  };

  Notify() = default;
  explicit Notify(boost::asio::any_io_executor fallback) : fallback_(std::move(fallback)) {}

  static std::shared_ptr<Notify> make() { return std::make_shared<Notify>(); }

  // Wakes every current waiter, or remembers the wake-up for the next wait. Thread-safe.
  void notify() { wake_all(false, {}); }

  // Completes every current waiter with `operation_aborted`. Thread-safe.
  void close() { wake_all(true, boost::asio::error::operation_aborted); }

  // Completes with success when notified (at once if a notification is pending), or with
  // `operation_aborted` when the operation is cancelled or the notifier closed.
  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [self = shared_from_this()](auto handler) { self->initiate(std::move(handler)); }, token);
  }

 private:
  struct Waiter {
    Waiter(std::uint64_t i, Handler h) : id(i), handler(std::move(h)) {}
    std::uint64_t id;
    Handler handler;
  };

  struct CancelHandler {
    std::weak_ptr<Notify> owner;
    std::uint64_t id;
    void operator()(boost::asio::cancellation_type type) const {
      if (type == boost::asio::cancellation_type::none) return;
      if (auto self = owner.lock()) self->cancel(id);
    }
  };

  template <class H>
  void initiate(H handler) {
    // The type-erased handler forwards cancellation through a slot of its own; install on that one.
    Handler h = wrap(std::move(handler));
    auto slot = boost::asio::get_associated_cancellation_slot(h.handler);
    std::unique_lock lock(mutex_);
    if (notified_) {
      notified_ = false;
      lock.unlock();
      complete(std::move(h), {});
      return;
    }
    const std::uint64_t id = ++next_id_;
    if (slot.is_connected()) slot.template emplace<CancelHandler>(CancelHandler{weak_from_this(), id});
    // The usual case is one waiter: it needs no list node.
    if (!first_) {
      first_.emplace(id, std::move(h));
    } else {
      more_.emplace_back(id, std::move(h));
    }
  }

  void wake_all(bool closing, boost::system::error_code ec) {
    std::optional<Waiter> first;
    std::list<Waiter> more;
    {
      std::lock_guard lock(mutex_);
      if (!first_ && more_.empty()) {
        if (!closing) notified_ = true;
        return;
      }
      if (first_) first.emplace(take(first_));
      more.splice(more.end(), more_);
    }
    if (first) complete(std::move(first->handler), ec);
    while (!more.empty()) {
      complete(std::move(more.front().handler), ec);
      more.pop_front();
    }
  }

  void cancel(std::uint64_t id) {
    std::optional<Waiter> w;
    std::list<Waiter> node;
    {
      std::lock_guard lock(mutex_);
      if (first_ && first_->id == id) {
        w.emplace(take(first_));
      } else {
        for (auto it = more_.begin(); it != more_.end(); ++it) {
          if (it->id == id) {
            node.splice(node.end(), more_, it);
            break;
          }
        }
        if (node.empty()) return;
      }
    }
    complete(w ? std::move(w->handler) : std::move(node.front().handler), boost::asio::error::operation_aborted);
  }

  // The handler types of this Asio version must never be move-assigned; they are only moved into
  // new objects (or spliced between lists).
  static Waiter take(std::optional<Waiter>& slot) {
    Waiter w(std::move(*slot));
    slot.reset();
    return w;
  }

  template <class H>
  Handler wrap(H handler) {
    boost::asio::any_io_executor ex =
        fallback_ ? boost::asio::get_associated_executor(handler, fallback_)
                  : boost::asio::get_associated_executor(handler, boost::asio::system_executor());
    return Handler{boost::asio::any_completion_handler<void(boost::system::error_code)>(std::move(handler)),
                   std::move(ex)};
  }

  // Runs on the waiter's own executor (its strand), never inline in the notifier. Only the one
  // requirement that guarantees this is applied: each requirement or preference on a type-erased
  // executor whose target is a task's strand makes a fresh copy of it on the heap, and `post`
  // would add two preferences (a fork relationship and the default allocator) that change
  // nothing for these executors. A strand over a type-erased executor (a network connection's)
  // does not fit inside one: made from the type-erased copy, the requirement would put a new strand
  // on the heap and ask the inner executor how it blocks, another allocation, before the strand asks
  // again; applied to the strand itself it makes neither.
  static void complete(Handler h, boost::system::error_code ec) {
    auto run = [handler = std::move(h.handler), ec]() mutable { std::move(handler)(ec); };
    if (const auto* strand = h.executor.target<boost::asio::strand<boost::asio::any_io_executor>>()) {
      boost::asio::require(*strand, boost::asio::execution::blocking.never).execute(std::move(run));
      return;
    }
    const auto never = boost::asio::require(std::move(h.executor), boost::asio::execution::blocking.never);
    never.execute(std::move(run));
  }

  const boost::asio::any_io_executor fallback_;
  std::mutex mutex_;
  bool notified_ = false;
  std::uint64_t next_id_ = 0;
  std::optional<Waiter> first_;
  std::list<Waiter> more_;
};

}  // namespace runtime::detail
