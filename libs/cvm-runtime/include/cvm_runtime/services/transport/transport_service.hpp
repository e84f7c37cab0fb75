// The runtime's way out to the nodes: encodes a `TransportMessage` with the codec and hands it,
// with the receiving party, to the transport task as a `SendTransportMessage`, then waits for the
// transport's answer.
//
// `send` carries one message; `send_messages` starts one send per message at once and decides
// the outcome in list order (the first failure in the list, not in time); sends still running
// after an early return go on and their outcomes are dropped.
//
// Every wait is bounded: a send whose answer has not come within `answer_limit` fails with
// "no answer from the transport within <n> ms" (the transport has its own retries well inside it).
// Shared by every action and manager; safe to call from any task at once.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "actask/task_sender.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "cvm_runtime/services/transport/transport_error.hpp"
#include "runtime/log.hpp"
#include "runtime/spawn.hpp"

namespace cvm_runtime::services::transport {

using PartyTransportMessage = basic_types::PartyMessage<messages::TransportMessage>;
using SendResult = std::expected<void, TransportError>;

class TransportService {
 public:
  virtual ~TransportService() = default;
  virtual boost::asio::awaitable<SendResult> send_messages(std::vector<PartyTransportMessage> messages) = 0;
  virtual boost::asio::awaitable<SendResult> send(basic_types::PartyId party,
                                                  const messages::TransportMessage& message) = 0;
};

inline constexpr std::chrono::milliseconds kDefaultAnswerLimit{std::chrono::minutes(5)};

namespace detail {
inline std::shared_ptr<spdlog::logger> log() { return ::runtime::log::get("cvm_runtime::services::transport"); }

// Awaits `op` for at most `limit`; nullopt when the time ran out first (the operation is cancelled).
template <class R>
boost::asio::awaitable<std::optional<R>> within(boost::asio::awaitable<R> op, std::chrono::milliseconds limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(op) || timer.async_wait(boost::asio::use_awaitable));
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return std::nullopt;
}
}  // namespace detail

// One message to one party through the mailbox of transport task `T`.
template <class T>
boost::asio::awaitable<SendResult> send_message(actask::task_sender::MailboxSender<T> sender,
                                                basic_types::PartyId party, const messages::TransportMessage& message,
                                                std::chrono::milliseconds answer_limit = kDefaultAnswerLimit) {
  auto log = detail::log();
  if (log->should_log(spdlog::level::info)) log->info("Sending message to {}: {}", party.to_base58(), message.debug());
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
    std::vector<::runtime::JoinHandle<SendResult>> sends;
    sends.reserve(messages.size());
    for (auto& m : messages) {
      sends.push_back(::runtime::spawn(owned_send(sender_, std::move(m), answer_limit_), ::runtime::Span::current()));
    }
    std::optional<TransportError> failure;
    for (auto& h : sends) {
      if (failure) {
        std::move(h).detach();  // the send goes on; its outcome is dropped
        continue;
      }
      auto r = co_await std::move(h).join();
      if (!r) {
        failure = TransportError{"join error"};
      } else if (!*r) {
        failure = std::move(r->error());
      }
    }
    if (failure) co_return std::unexpected(std::move(*failure));
    co_return SendResult{};
  }

 private:
  static boost::asio::awaitable<SendResult> owned_send(actask::task_sender::MailboxSender<T> sender,
                                                       PartyTransportMessage m, std::chrono::milliseconds limit) {
    co_return co_await send_message<T>(std::move(sender), std::move(m.party), m.message, limit);
  }

  actask::task_sender::MailboxSender<T> sender_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace cvm_runtime::services::transport
