// The three channels of one task: mailbox, stop channel (capacity 100) and status.
#pragma once

#include <cstddef>

#include "actask/task_sender.hpp"

namespace actask::task {

inline constexpr std::size_t kStopChannelCapacity = 100;

// The receiving half, owned by the task's run.
template <class T>
struct TaskReceivers {
  batch::Receiver<task_sender::MailboxBox<T>> mailbox;
  runtime::mpsc::Receiver<StopItem> stop;
  StatusReporter status;
};

template <class T>
struct TaskChannels {
  TaskSender<T> sender;
  TaskReceivers<T> receivers;

  // Mailbox of `capacity` (plus one slot per sending handle), stop channel, status `Created`.
  static TaskChannels make(std::size_t capacity) {
    auto [mail_tx, mail_rx] = batch::channel<task_sender::MailboxBox<T>>(capacity);
    auto [stop_tx, stop_rx] = runtime::mpsc::channel<StopItem>(kStopChannelCapacity);
    auto [status_tx, status_rx] = runtime::watch::channel<TaskStatus>(TaskStatus::Created);
    return TaskChannels{TaskSender<T>(task_sender::MailboxSender<T>(std::move(mail_tx)), std::move(stop_tx),
                                      StatusWatch(std::move(status_rx))),
                        TaskReceivers<T>{std::move(mail_rx), std::move(stop_rx), std::move(status_tx)}};
  }
};

}  // namespace actask::task
