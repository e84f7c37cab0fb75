// The runtime's way out to the nodes: encodes a `TransportMessage` with the codec and hands it,
// with the receiving party, to the transport task as a `SendTransportMessage`, then waits for the
// transport's answer.
//
// `send` carries one message; `send_messages` hands every message of a batch to the transport task
// at once (each through a handle of its own, as separate senders would) and awaits the answers in
// the caller's own task under one deadline for the batch — no task and no timer per message. A
// message equal to the one before it in the batch (the same request to every party) is not encoded
// again: its parties share the one immutable encoding down to the socket; `send_same` hands over
// one message for a list of parties, encoded once, with no copy of it to compare. The
// outcome is decided in list order (the first failure in the list, not in time); sends still
// running after an early return go on, their answers taken and dropped.
//
// Every wait is bounded: a send whose answer has not come within `answer_limit` fails with
// "no answer from the transport within <n> ms" (the transport has its own retries well inside it).
// Shared by every action and manager; safe to call from any task at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <iterator>
#include <memory>
#include <source_location>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "actask/error.hpp"
#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "core/shared_bytes.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "cvm_runtime/services/transport/transport_error.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "cvm_runtime/util/within.hpp"
#include "runtime/log.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace cvm_runtime::services::transport {

namespace detail {
// Looked up once: loggers live as long as the process.
const std::shared_ptr<spdlog::logger>& log();
using ::cvm_runtime::util::within;
}  // namespace detail

// One message to one party through the mailbox of transport task `T`.
template <class T>
boost::asio::awaitable<SendResult> send_message(actask::task_sender::MailboxSender<T> sender,
                                                basic_types::PartyId party, const messages::TransportMessage& message,
                                                std::chrono::milliseconds answer_limit = kDefaultAnswerLimit) {
  auto log = detail::log();
  if (log->should_log(spdlog::level::info)) log->info("Sending message to {}: {}", party, message.debug());
  auto bytes = codec::encode(message);
  if (!bytes) co_return std::unexpected(TransportError{bytes.error().display()});
  auto request = provider::SendTransportMessage::make(std::move(party), std::move(*bytes));
  auto answer = co_await detail::within(sender.try_ask(std::move(request)), answer_limit);
  if (!answer)
    co_return std::unexpected(
        TransportError{fmt::format("no answer from the transport within {} ms", answer_limit.count())});
  if (!*answer) co_return std::unexpected(TransportError{answer->error().display()});
  if (!**answer) co_return std::unexpected(TransportError{(**answer).error().display()});
  co_return SendResult{};
}

namespace detail {

using SendAnswer = provider::SendTransportMessage::Response;
// A request handed to the transport (its pending answer), or why it could not be.
using PendingSend = std::expected<::runtime::oneshot::Receiver<SendAnswer>, TransportError>;

// The answers in list order: the first failure in the list, or success; `next` is left at the
// first answer not taken.
boost::asio::awaitable<SendResult> answers_in_order(std::vector<PendingSend>& pending, std::size_t& next);

// After an early failure the later sends go on: their answers are still taken (and dropped) until
// the batch's deadline, so that the transport's replies find their receivers.
boost::asio::awaitable<void> drain(std::vector<PendingSend> pending, std::chrono::steady_clock::time_point until);

// The answers of the sends handed over, in list order under one deadline of `answer_limit`; after
// an early failure the later ones are drained.
inline boost::asio::awaitable<SendResult> await_sends(std::vector<PendingSend> pending,
                                                      std::chrono::milliseconds answer_limit) {
  std::size_t next = 0;
  const auto until = std::chrono::steady_clock::now() + answer_limit;
  auto outcome = co_await within(answers_in_order(pending, next), answer_limit);
  if (!outcome)
    co_return std::unexpected(
        TransportError{fmt::format("no answer from the transport within {} ms", answer_limit.count())});
  if (!*outcome && next + 1 < pending.size()) {
    std::vector<PendingSend> rest(std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(next + 1)),
                                  std::make_move_iterator(pending.end()));
    ::runtime::spawn(drain(std::move(rest), until), ::runtime::Span::current()).detach();
  }
  co_return std::move(*outcome);
}

// Posts one party's send of `encoded` to the transport task, on a mailbox slot of its own; a
// refused post is that party's failure.
template <class T>
void post_send(const actask::task_sender::MailboxSender<T>& sender, basic_types::PartyId party,
               const core::SharedBytes& encoded, std::vector<PendingSend>& pending) {
  auto handle = sender;  // a copy: a mailbox slot of its own
  auto posted = handle.try_request(0, provider::SendTransportMessage::make(std::move(party), encoded),
                                   std::source_location::current());
  if (!posted) {
    pending.emplace_back(std::unexpected(TransportError{actask::GeneralError(posted.error().display()).display()}));
    return;
  }
  pending.emplace_back(std::move(*posted));
}

}  // namespace detail

// Every message of `messages` to its party through the mailbox of transport task `T`: all handed
// over at once (each through a handle of its own, as separate senders would), the answers awaited
// in list order under one deadline of `answer_limit`.
template <class T>
boost::asio::awaitable<SendResult> send_batch(const actask::task_sender::MailboxSender<T>& sender,
                                              std::vector<PartyTransportMessage> messages,
                                              std::chrono::milliseconds answer_limit) {
  auto log = detail::log();
  std::vector<detail::PendingSend> pending;
  pending.reserve(messages.size());
  // The encoding of the message before, shared by the next one when it is equal.
  const messages::TransportMessage* encoded_message = nullptr;
  core::SharedBytes encoded;
  for (auto& m : messages) {
    if (log->should_log(spdlog::level::info)) log->info("Sending message to {}: {}", m.party, m.message.debug());
    if (!encoded_message || !(*encoded_message == m.message)) {
      encoded_message = nullptr;
      auto bytes = codec::encode(m.message);
      if (!bytes) {
        pending.emplace_back(std::unexpected(TransportError{bytes.error().display()}));
        continue;
      }
      encoded = core::SharedBytes(std::move(*bytes));
      encoded_message = &m.message;
    }
    detail::post_send(sender, std::move(m.party), encoded, pending);
  }
  co_return co_await detail::await_sends(std::move(pending), answer_limit);
}

// `message` to every party of `parties` (order and repeats kept), as `send_batch` of a copy for
// each: encoded once, its parties sharing the one immutable encoding down to the socket.
template <class T>
boost::asio::awaitable<SendResult> send_same_batch(const actask::task_sender::MailboxSender<T>& sender,
                                                   std::vector<basic_types::PartyId> parties,
                                                   messages::TransportMessage message,
                                                   std::chrono::milliseconds answer_limit) {
  auto log = detail::log();
  if (parties.empty()) co_return SendResult{};
  // Logged before the encoding, as the other sends do: a line names each message that is encoded.
  if (log->should_log(spdlog::level::info)) {
    const auto text = message.debug();
    for (const auto& party : parties) log->info("Sending message to {}: {}", party, text);
  }
  auto bytes = codec::encode(message);
  if (!bytes) co_return std::unexpected(TransportError{bytes.error().display()});
  const core::SharedBytes encoded(std::move(*bytes));
  std::vector<detail::PendingSend> pending;
  pending.reserve(parties.size());
  for (auto& party : parties) detail::post_send(sender, std::move(party), encoded, pending);
  co_return co_await detail::await_sends(std::move(pending), answer_limit);
}

// The service over the transport task `T` (any task that serves `SendTransportMessage` requests).
template <class T>
class TaskTransportService final : public TransportService {
 public:
  explicit TaskTransportService(actask::task_sender::MailboxSender<T> sender,
                                std::chrono::milliseconds answer_limit = kDefaultAnswerLimit)
      : sender_(std::move(sender)), answer_limit_(answer_limit) {}

  boost::asio::awaitable<SendResult> send(basic_types::PartyId party,
                                          const messages::TransportMessage& message) override {
    co_return co_await send_message<T>(sender_, std::move(party), message, answer_limit_);
  }

  boost::asio::awaitable<SendResult> send_messages(std::vector<PartyTransportMessage> messages) override {
    co_return co_await send_batch<T>(sender_, std::move(messages), answer_limit_);
  }

  boost::asio::awaitable<SendResult> send_same(std::vector<basic_types::PartyId> parties,
                                               messages::TransportMessage message) override {
    co_return co_await send_same_batch<T>(sender_, std::move(parties), std::move(message), answer_limit_);
  }

 private:
  actask::task_sender::MailboxSender<T> sender_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace cvm_runtime::services::transport
