// Books a paid operation with the payer task and returns the payment proof.
//
// `TaskPaymentsService<Payer, Book>` works over any payer task that answers the request `Book`
// (fields: price, cluster identifier, requirements; answer: the proof bytes or a general error).
// A failed request or a failed booking is logged at ERROR ("Book service failed: " + text) and
// returned unchanged. The wait is bounded by `answer_limit` (the payer has its own, shorter limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "actask/task_sender.hpp"
#include "cvm_runtime/util/within.hpp"
#include "cvm_runtime/uuid.hpp"
#include "runtime/log.hpp"

namespace cvm_runtime::services::payments {

using Proof = std::vector<std::uint8_t>;

template <class Book>
class PaymentsService {
 public:
  virtual ~PaymentsService() = default;
  virtual boost::asio::awaitable<std::expected<Proof, actask::GeneralError>> book_service(Book request) = 0;
};

template <class Payer, class Book>
class TaskPaymentsService final : public PaymentsService<Book> {
 public:
  explicit TaskPaymentsService(actask::task_sender::MailboxSender<Payer> payer,
                               std::chrono::milliseconds answer_limit = std::chrono::minutes(10))
      : payer_(std::move(payer)), answer_limit_(answer_limit) {}

  boost::asio::awaitable<std::expected<Proof, actask::GeneralError>> book_service(Book request) override {
    auto log = ::runtime::log::get("cvm_runtime::services::payments");
    if (log->should_log(spdlog::level::info))
      log->info("Attempting to book service with price {} in cluster {} and requirements {}", request.price.str(),
                uuid_text(request.cluster_id), requirements_text(request));
    auto payer = payer_;
    auto answer = co_await util::within(payer.ask(std::move(request)), answer_limit_);
    std::expected<Proof, actask::GeneralError> out = std::unexpected(
        actask::GeneralError(fmt::format("the payer did not answer within {} ms", answer_limit_.count())));
    if (answer && !*answer) out = std::unexpected(std::move(answer->error()));
    if (answer && *answer) out = std::move(**answer);
    if (!out) log->error("Book service failed: {}", out.error().display());
    co_return out;
  }

 private:
  static std::string requirements_text(const Book& r) {
    if constexpr (requires { r.requirements.display(); }) {
      return r.requirements.display();
    } else {
      return "requirements(..)";
    }
  }

  actask::task_sender::MailboxSender<Payer> payer_;
  std::chrono::milliseconds answer_limit_;
};

}  // namespace cvm_runtime::services::payments
