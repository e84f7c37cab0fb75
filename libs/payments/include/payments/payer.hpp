// The payer: books and pays, on the payments contract, the preprocessing elements one operation
// consumes, and answers with the payment proof bytes.
//
// `PayerImpl` is an actor of the framework (one per client, mailbox 4000). Its handler only
// queues the request as a job for the payer's own worker thread (local.hpp); the worker runs each
// booking as a task of its own and answers the request when the booking ends. Every request is
// answered on every path: a booking's failure, a job that cannot be queued and a booking that ends
// abnormally all answer with an error.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "actask/rt.hpp"
#include "actask/task.hpp"
#include "actask/task_sender.hpp"
#include "payments/context.hpp"
#include "payments/local.hpp"
#include "payments/msg.hpp"
#include "runtime/runtime.hpp"

namespace payments::payer {

using BookServiceResponse = msg::BookService::Response;

// One booking, step by step: amounts; the contract's price against the booking's (a price the
// booking cannot cover fails at once with "transaction failed: NotEnoughPaid()" and nothing is
// sent); transaction lock; bookService sent with the price as value and 5000000 gas; receipt
// (bounded by the receipt timeout); lock released; the ServiceBooked event of this transaction;
// the proof signed by the wallet. The whole booking is bounded by the booking deadline. Runs on
// the worker thread; never throws.
boost::asio::awaitable<BookServiceResponse> book_service(std::shared_ptr<PayerContext> context,
                                                         msg::BookService request);

// The task of one job: the booking, then its answer through the job's reply.
boost::asio::awaitable<void> run_job(local::PayerJob job, std::shared_ptr<PayerContext> context);

// Builds the context from the settings: the two chain clients, the payments contract handle,
// the gas estimator and the transaction lock. Sends nothing. `private_key` is released (wiped)
// before this returns.
// The chain client runs its exchanges on `executor` (the worker's loop).
std::expected<PayerContext, actask::GeneralError> make_context(boost::asio::any_io_executor executor,
                                                               PrivateKeyText private_key, std::uint64_t chain_id,
                                                               std::string_view rpc_endpoint,
                                                               std::string_view payments_address,
                                                               PayerOptions options = {});

class PayerImpl {
 public:
  using Error = actask::GeneralError;
  static constexpr std::size_t kMailboxCapacity = 4000;

  // Builds the context and starts the worker thread. Fails with "parsing private key" (over the
  // parser's error), the URL parser's error, or the address parser's error; nothing is sent to
  // the chain.
  static std::expected<PayerImpl, Error> make(PrivateKeyText private_key, std::uint64_t chain_id,
                                              std::string_view rpc_endpoint, std::string_view payments_address,
                                              PayerOptions options = {});

  // Queues the request as a job (waiting while the job queue is full). When the worker has ended
  // the request is answered with the queueing failure and the failure is returned.
  actask::task::HandleResult<PayerImpl> handle(msg::BookService request, actask::Reply<BookServiceResponse> reply);

  const local::PayerRunner& worker() const { return worker_; }

 private:
  explicit PayerImpl(local::PayerRunner worker) : worker_(std::move(worker)) {}
  local::PayerRunner worker_;
};

// Builds a payer and spawns it on `runtime` as a task with a mailbox of `capacity`; a
// construction failure is returned and nothing is started.
std::expected<actask::TaskSender<PayerImpl>, actask::GeneralError> spawn_payer(
    ::runtime::Runtime& runtime, PrivateKeyText private_key, std::uint64_t chain_id, std::string_view rpc_endpoint,
    std::string_view payments_address, PayerOptions options = {}, std::size_t capacity = PayerImpl::kMailboxCapacity);

}  // namespace payments::payer
