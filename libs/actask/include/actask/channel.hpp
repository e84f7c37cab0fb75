// Waiting for a channel's next item, and posting to a task as an awaitable step.
#pragma once

#include <optional>
#include <source_location>

#include <boost/asio/awaitable.hpp>

#include "actask/batch_channel.hpp"
#include "actask/task_sender.hpp"
#include "runtime/mpsc.hpp"

namespace actask::channel {

// The next item, or nothing once the channel has ended. A wait that is dropped takes nothing.
template <class X>
boost::asio::awaitable<std::optional<X>> recv(runtime::mpsc::Receiver<X>& rx) {
  co_return co_await rx.recv();
}
template <class X>
boost::asio::awaitable<std::optional<X>> recv(batch::Receiver<X>& rx) {
  co_return co_await rx.recv();
}

// The mailbox send of `message`, as one step that finishes at once.
template <class T, class M>
boost::asio::awaitable<std::expected<void, TaskSenderError>> send(
    task_sender::MailboxSender<T>& mailbox, M message, std::source_location loc = std::source_location::current()) {
  co_return mailbox.send(std::move(message), loc);
}

}  // namespace actask::channel
