/*
 * Works out what a booking transaction did: whether it succeeded, which service it booked, or why
 * it failed. The booking is read from the receipt's logs, with a log query to the node as
 * fallback, and a failure is explained by replaying the call. Errors reach the caller as
 * GeneralError text.
 */
#include "payments/utils.hpp"

#include "payments/proof_error.hpp"
#include "payments/reverts.hpp"

namespace payments::utils {

namespace asio = boost::asio;
using actask::GeneralError;

namespace {

GeneralError from(const PaymentProofError& e) { return GeneralError(e.display()); }

// A log of `contract`'s ServiceBooked event paid by `payer`, from `transaction` when it says.
bool is_booking_log(const eth::Log& log, const eth::Address& contract, const eth::H256& payer_topic,
                    const eth::H256& transaction) {
  // The size check must precede the topic reads, since a log may carry fewer than three topics.
  return log.address == contract && log.topics.size() >= 3 && log.topics[0] == ServiceBookedEvent::topic() &&
         log.topics[2] == payer_topic && !log.removed &&
         (!log.transaction_hash || *log.transaction_hash == transaction);
}

std::expected<ServiceBooking, GeneralError> booking_of(const eth::Log& log) {
  auto event = ServiceBookedEvent::decode(log.topics, log.data);
  if (!event) return std::unexpected(GeneralError(event.error().display()));
  auto booking = ServiceBooking::try_from_event(std::move(*event));
  if (!booking) return std::unexpected(GeneralError(booking.error().display()));
  return std::move(*booking);
}

}  // namespace

// Anything but 1 counts as failure, including the status of a default-constructed receipt.
bool receipt_succeeded(const eth::Receipt& receipt) { return receipt.status == 1u; }

asio::awaitable<std::expected<ServiceBooking, GeneralError>> fetch_service_booking(const eth::Receipt& receipt,
                                                                                   const eth::Address& contract,
                                                                                   const eth::SigningClient& client) {
  // Checked before the logs, so a receipt without a block number fails even if it carries a
  // matching log.
  if (!receipt.block_number) co_return std::unexpected(from(PaymentProofError::TransactionBlockNumberEmpty{}));
  const eth::H256 payer_topic = receipt.from.to_word();
  for (const auto& log : receipt.logs) {
    // The first match decides: if it does not decode, its error is returned and later logs are not
    // tried.
    if (is_booking_log(log, contract, payer_topic, receipt.transaction_hash)) co_return booking_of(log);
  }
  if (receipt.logs.empty()) {
    // A node that leaves logs out of its receipts: the booking's own block, its own transaction.
    eth::LogFilter filter;
    filter.address = contract;
    // The empty second position matches any value; the payer is the third topic.
    filter.topics = {{ServiceBookedEvent::topic()}, {}, {payer_topic}};
    filter.from_block = eth::BlockId::number(*receipt.block_number);
    filter.to_block = eth::BlockId::number(*receipt.block_number);
    auto logs = co_await client.provider().get_logs(filter);
    if (!logs) co_return std::unexpected(GeneralError(logs.error().display()));
    for (const auto& log : *logs) {
      // The hash is mandatory here, unlike in is_booking_log: the query covers a whole block,
      // where two bookings by one payer differ only by transaction.
      if (log.transaction_hash == receipt.transaction_hash &&
          is_booking_log(log, contract, payer_topic, receipt.transaction_hash)) {
        co_return booking_of(log);
      }
    }
  }
  co_return std::unexpected(from(PaymentProofError::TransactionLogsEmpty{}));
}

asio::awaitable<GeneralError> explain_failure(const eth::Receipt& receipt, const eth::SigningClient& client) {
  auto tx = co_await client.provider().get_transaction_by_hash(receipt.transaction_hash);
  if (!tx) co_return GeneralError(tx.error().display());
  if (!*tx) co_return from(PaymentProofError::TransactionNotFoundInMemPool{});
  eth::TransactionRequest request = (*tx)->to_request();
  // The failed transaction has already used its nonce in the state replayed against, so one sent
  // with nonce 7 is replayed with 8.
  request.nonce = (*tx)->nonce + 1;
  auto replay = co_await client.call(std::move(request), eth::BlockId::number((*tx)->block_number.value_or(0)));
  // A replay that succeeds yields no revert reason, so the receipt itself is reported instead.
  if (replay) co_return from(PaymentProofError::TransactionFailed{receipt.debug()});
  co_return from(PaymentProofError::TransactionFailed{revert_reason(revert_failure_text(replay.error()))});
}

}  // namespace payments::utils
