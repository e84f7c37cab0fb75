/*
 * Books a service on the payments contract and answers with a signed, serialized proof of payment.
 * A request goes from handle into the worker's queue, and the worker's loop starts run_job for it,
 * which calls book_service, which races book against a deadline. Jobs interleave on that one loop
 * and share a PayerContext, whose transaction lock admits one booking at a time to the sending
 * phase. Setup has a fixed order: the loop, then the context bound to its executor, then the
 * thread that runs both.
 */
#include "payments/payer.hpp"

#include <fmt/format.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/hex.hpp"
#include "payments/chain_client.hpp"
#include "payments/proof_error.hpp"
#include "payments/proofs.hpp"
#include "payments/utils.hpp"
#include "runtime/log.hpp"

namespace payments::payer {

namespace asio = boost::asio;
using actask::GeneralError;

namespace {

// An upper bound in gas units, set on each booking call; gas left unused is not charged.
constexpr std::uint64_t kBookingGasLimit = 5'000'000;

std::shared_ptr<spdlog::logger> log() { return runtime::log::get("payments::payer"); }

// Keeps only the display text, so the asker can no longer tell the error's kind except by reading
// it.
GeneralError from(const PaymentProofError& e) { return GeneralError(e.display()); }

// The cluster UUID's 16 bytes read as one big-endian number.
eth::U256 cluster_id_argument(const boost::uuids::uuid& id) {
  return *eth::from_be_bytes(std::span<const std::uint8_t>(id.data, 16));
}

// Accepts 0 up to 2^256 - 1; -1 and 2^256 both give nullopt. The range is tested before the cast
// because a price outside it has no 256-bit form.
std::optional<eth::U256> to_u256(const boost::multiprecision::cpp_int& price) {
  static const boost::multiprecision::cpp_int limit = boost::multiprecision::cpp_int(1) << 256;
  if (price < 0 || price >= limit) return std::nullopt;
  return static_cast<eth::U256>(price);
}

// Runs one booking from request to proof bytes. The context and request are taken by value so that
// the coroutine frame owns them across every suspension. An error returned before send_transaction
// means that nothing was sent; after that call, an error does not prove that no booking was made,
// because the transaction may already be on its way or mined.
asio::awaitable<BookServiceResponse> book(std::shared_ptr<PayerContext> ctx, msg::BookService request) {
  // 1. Amounts, in kind order.
  std::vector<Amount> amounts;
  // Counts of {A: 2, B: 0} give a single amount, for A; if every count is zero the list stays
  // empty and the booking still goes on.
  for (const auto& [kind, count] : request.requirements.counts) {
    if (count == 0) {
      log()->info("Ignoring 0 requirement for {}", contract_name(kind));
      continue;
    }
    amounts.push_back(Amount{name_hash(kind), eth::U256(count)});
  }
  auto value = to_u256(request.price);
  if (!value) co_return std::unexpected(GeneralError("the booking's price does not fit in 256 bits"));

  // The price is fixed; a contract asking for more would revert the transaction after taking its
  // gas, so that booking fails here and nothing is sent.
  const PaymentsContract& contract = ctx->payments_contract;
  auto price = co_await contract.contract().call("getServicePrice", {});
  if (!price) co_return std::unexpected(GeneralError(price.error().display()));
  // as_uint gives a pointer into price, which therefore has to outlive the comparison below.
  const eth::U256* asked = price->empty() ? nullptr : price->front().as_uint();
  if (!asked) co_return std::unexpected(GeneralError("the payments contract answered no service price"));
  // An equal price passes: with 100 asked, 100 goes on and 99 stops here. The text is the
  // contract's own error signature, the same one that known_reverts lists.
  if (*asked > *value) co_return std::unexpected(from(PaymentProofError::TransactionFailed{"NotEnoughPaid()"}));

  // 2.-7. One bookService transaction between preparation and receipt at a time.
  eth::Receipt receipt;
  // This and the receipt are declared outside the locked block because the steps after the lock's
  // release still need them.
  std::string hash_text;
  {
    // The guard lets go at the end of the block, on each early co_return and on cancellation.
    // Waiting here counts towards the booking's deadline, so a booking behind a slow one can run
    // out of time before it sends anything.
    auto guard = co_await ctx->transaction_lock->lock();
    auto call = contract.book_service(cluster_id_argument(request.cluster_id), amounts);
    if (!call) co_return std::unexpected(GeneralError(call.error().display()));
    call->value = *value;
    call->gas = kBookingGasLimit;
    auto hash = co_await ctx->signing_client->send_transaction(std::move(*call));
    if (!hash) co_return std::unexpected(GeneralError(hash.error().display()));
    hash_text = core::to_hex(*hash);
    log()->info("Waiting for confirmation for book-service transaction with hash {}", hash_text);
    // The result has two layers: an outer error means the wait itself failed, while an empty value
    // means it ended without a receipt. In both cases the transaction has already been sent.
    auto mined = co_await ctx->signing_client->provider().watch_transaction(*hash, 1, ctx->options.receipt_timeout);
    if (!mined) co_return std::unexpected(GeneralError(mined.error().display()));
    if (!*mined) co_return std::unexpected(from(PaymentProofError::TransactionNotFoundInMemPool{}));
    receipt = std::move(**mined);
  }

  // 8. A mined transaction that failed: learn why from a read-only replay.
  if (!utils::receipt_succeeded(receipt))
    co_return std::unexpected(co_await utils::explain_failure(receipt, *ctx->signing_client));

  // 9.-10. The service this transaction booked.
  auto booking = co_await utils::fetch_service_booking(receipt, contract.address(), *ctx->inner_client);
  if (!booking) co_return std::unexpected(std::move(booking.error()));
  // The level is tested first so that the texts for the message are built only when it will be
  // written.
  if (auto l = log(); l->should_log(spdlog::level::info)) {
    l->info("Booked service on cluster {}, requirements {} on transaction 0x{}, gas used: {}",
            boost::uuids::to_string(request.cluster_id), request.requirements.display(), hash_text,
            eth::to_decimal(receipt.gas_used.value_or(0)));
  }

  // 11.-12. The proof.
  BasicProof proof{booking->service_id, hash_text, {}};
  // The service id and the hash must be set before this, since the payee checks the signature over
  // the message of the proof it receives. The hash carries no 0x prefix, as the payee expects
  // exactly 64 digits.
  auto signature = ctx->signing_client->sign_message(proof.message());
  if (!signature) co_return std::unexpected(GeneralError(signature.error().display()));
  proof.signature = ProofSignature::from(*signature);
  auto bytes = proof.to_bytes();
  if (!bytes) co_return std::unexpected(GeneralError(bytes.error().display()));
  co_return std::move(*bytes);
}

}  // namespace

asio::awaitable<BookServiceResponse> book_service(std::shared_ptr<PayerContext> context, msg::BookService request) {
  using namespace asio::experimental::awaitable_operators;
  // Copied out first, because the context is moved into the booking below and the timeout message
  // still needs the limit.
  const auto limit = context->options.booking_deadline;
  try {
    asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
    // The booking is cancelled when the deadline passes first: its pending request or wait ends
    // at once and the transaction lock is released on the way out.
    auto outcome = co_await (book(std::move(context), std::move(request)) || deadline.async_wait(asio::use_awaitable));
    // Index 0 is the booking's own result, whether proof or error; index 1 is the timer, which
    // falls through to the timeout answer. Running out of time does not take back a transaction
    // that was already sent.
    if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  } catch (const std::exception& e) {
    co_return std::unexpected(GeneralError(fmt::format("booking ended abnormally: {}", e.what())));
  }
  co_return std::unexpected(GeneralError(fmt::format("booking did not finish within {} ms", limit.count())));
}

// Sends one reply whichever way the booking ends. The job is spawned detached, so a failure that
// escaped from here would reach nobody; the result therefore starts out as an error, which is what
// the asker gets when something other than a std::exception is thrown.
asio::awaitable<void> run_job(local::PayerJob job, std::shared_ptr<PayerContext> context) {
  BookServiceResponse result = std::unexpected(GeneralError("booking ended abnormally"));
  try {
    result = co_await book_service(std::move(context), std::move(job.message));
  } catch (const std::exception& e) {
    result = std::unexpected(GeneralError(fmt::format("booking ended abnormally: {}", e.what())));
  } catch (...) {
  }
  std::move(job.reply).send(std::move(result));
}

// The executor must belong to the loop that the worker will run, because the clients do their work
// on it.
std::expected<PayerContext, GeneralError> make_context(asio::any_io_executor executor, PrivateKeyText private_key,
                                                       std::uint64_t chain_id, std::string_view rpc_endpoint,
                                                       std::string_view payments_address, PayerOptions options) {
  auto clients = signers::signing_client(std::move(executor), private_key.view(), chain_id, rpc_endpoint,
                                         options.poll_interval, options.request_timeout);
  // Done ahead of the error check so that the failure path drops its copy too.
  private_key = PrivateKeyText();  // the wallet holds the key now
  if (!clients) return std::unexpected(clients.error());
  auto address = eth::Address::parse(payments_address);
  if (!address) return std::unexpected(GeneralError(address.error().display()));
  // The contract and the estimator are each given the signing client here, before the return
  // statement moves it into the context.
  PaymentsContract contract(*address, clients->signing);
  auto estimator = gas::GasEstimator::make(clients->signing);
  if (!estimator) return std::unexpected(estimator.error());
  return PayerContext{std::move(*estimator),
                      std::move(contract),
                      std::move(clients->signing),
                      std::move(clients->inner),
                      std::make_shared<TransactionLock>(),
                      options};
}

// The thread starts last, so a bad key, address or endpoint setting reported by make_context
// returns with no worker running.
std::expected<PayerImpl, GeneralError> PayerImpl::make(PrivateKeyText private_key, std::uint64_t chain_id,
                                                       std::string_view rpc_endpoint, std::string_view payments_address,
                                                       PayerOptions options) {
  auto loop = local::make_worker_loop();
  auto context =
      make_context(loop->get_executor(), std::move(private_key), chain_id, rpc_endpoint, payments_address, options);
  if (!context) return std::unexpected(context.error());
  auto runner = local::spawn_runner(std::move(*context), std::move(loop));
  if (!runner) return std::unexpected(runner.error());
  return PayerImpl(std::move(*runner));
}

// Finishes once the job is queued, without waiting for the booking, whose result reaches the asker
// through the reply from the worker.
actask::task::HandleResult<PayerImpl> PayerImpl::handle(msg::BookService request,
                                                        actask::Reply<BookServiceResponse> reply) {
  local::PayerJob job{std::move(request), std::move(reply)};
  auto queued = co_await worker_.submit(std::move(job));
  if (queued) co_return std::expected<void, Error>{};
  GeneralError failure(queued.error().display());
  // A refused job comes back inside the error with its reply still usable. The same failure goes
  // to the asker and to the task's own result, so it is copied here and moved below.
  std::move(queued.error().value.reply).send(std::unexpected(failure));
  co_return std::unexpected(std::move(failure));
}

// The payer is built before the task is spawned, so setup errors return directly to the caller.
// The capacity applies to the task's queue; the worker's own queue keeps the default of
// spawn_runner.
std::expected<actask::TaskSender<PayerImpl>, GeneralError> spawn_payer(
    ::runtime::Runtime& runtime, PrivateKeyText private_key, std::uint64_t chain_id, std::string_view rpc_endpoint,
    std::string_view payments_address, PayerOptions options, std::size_t capacity) {
  auto payer = PayerImpl::make(std::move(private_key), chain_id, rpc_endpoint, payments_address, options);
  if (!payer) return std::unexpected(payer.error());
  // The lambda moves out of the local payer by reference, so it may run only once and only while
  // this function is active.
  return actask::rt::spawn<PayerImpl>(runtime, capacity,
                                      [&](const actask::TaskSender<PayerImpl>&) { return std::move(*payer); });
}

}  // namespace payments::payer
