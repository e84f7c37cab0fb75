// The items that a task's mailbox carries.
//
// A mailbox of task type T carries owning pointers to `MailboxItem<T>`: one-way envelopes, request
// envelopes and retrying request envelopes, one concrete type per message type. The run loop reads
// `message_type_name` (to name the message if its handler fails) and then hands the item to
// `handle`, which consumes it and delivers it to the task.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <typeindex>

#include <boost/asio/awaitable.hpp>

namespace actask::task_sender {

template <class T>
class MailboxItem {
 public:
  using Result = std::expected<void, typename T::Error>;
  virtual ~MailboxItem() = default;

  virtual std::type_index type_id() const = 0;
  // The full type name of the carried message.
  virtual std::string_view message_type_name() const = 0;

  // Delivers the item to `task` (exclusive until it completes) and frees it afterwards; the result
  // is the handler's.
  static boost::asio::awaitable<Result> handle(std::unique_ptr<MailboxItem> item, T& task) {
    auto r = co_await item->deliver(task);
    co_return r;
  }

 protected:
  virtual boost::asio::awaitable<Result> deliver(T& task) = 0;
};

template <class T>
using MailboxBox = std::unique_ptr<MailboxItem<T>>;

}  // namespace actask::task_sender
