// The items that a task's mailbox carries.
//
// A mailbox of task type T carries owning pointers to `MailboxItem<T>`: one-way envelopes, request
// envelopes and retrying request envelopes, one concrete type per message type. The run loop reads
// `message_type_name` (to name the message if its handler fails) and then hands the item to
// `handle`, which consumes it and delivers it to the task (or, for a handler that cannot wait, to
// `try_deliver_now`, which runs it in place). Items live in recycled memory
// (actask/envelope_pool.hpp): a steady stream of messages costs no general allocation.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <typeindex>

#include <boost/asio/awaitable.hpp>

#include "actask/envelope_pool.hpp"

namespace actask::task_sender {

template <class T>
class MailboxItem {
 public:
  using Result = std::expected<void, typename T::Error>;
  virtual ~MailboxItem() = default;

  // Every concrete item is allocated and freed through the envelope pool (with its own size).
  static void* operator new(std::size_t size) { return envelope_pool::allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept { envelope_pool::deallocate(p, size); }
  static void* operator new(std::size_t size, std::align_val_t al) { return ::operator new(size, al); }
  static void operator delete(void* p, std::size_t size, std::align_val_t al) noexcept {
    ::operator delete(p, size, al);
  }

  virtual std::type_index type_id() const = 0;
  // The full type name of the carried message.
  virtual std::string_view message_type_name() const = 0;

  // Delivers the item to `task` (exclusive until it completes) and frees it afterwards; the result
  // is the handler's.
  static boost::asio::awaitable<Result> handle(std::unique_ptr<MailboxItem> item, T& task) {
    auto r = co_await item->deliver(task);
    co_return r;
  }

  // The same delivery for a caller that keeps the item alive until the returned step has been
  // awaited (the run loops: one coroutine less per message). Call it once per item.
  boost::asio::awaitable<Result> deliver_in_place(T& task) { return deliver(task); }

  // Runs the handler at once, on the caller's stack, when it is one that finishes without waiting
  // and leaves the task as it was (`handle_now`, actask/task_sender.hpp, or `try_handle_now` when
  // it can), and returns its result; for any other item, or one `try_handle_now` left, it returns
  // nothing (deliver it as usual). A run loop may
  // use it to spare a handler that cannot wait its own step or task.
  virtual std::optional<Result> try_deliver_now(const T& task) {
    (void)task;
    return std::nullopt;
  }

 protected:
  virtual boost::asio::awaitable<Result> deliver(T& task) = 0;
};

template <class T>
using MailboxBox = std::unique_ptr<MailboxItem<T>>;

}  // namespace actask::task_sender
