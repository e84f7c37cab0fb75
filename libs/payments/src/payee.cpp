/*
 * Checks a serialized payment proof against the chain and gives back the payment it proves. The
 * checks run from the bytes alone, through the receipt and transaction fetched by hash, to a
 * question put to the contract, and the first one that fails ends the run. The Chain kind marks a
 * request or contract call that failed, so a caller can tell a check that could not be made from a
 * proof that was refused.
 */
#include "payments/payee.hpp"

#include <fmt/format.h>

#include "payments/contracts/payments.hpp"

namespace payments::payee {

namespace asio = boost::asio;
using P = PaymentProofError;

// proof_ is dereferenced for the Proof kind, so an error of that kind must carry one; the other
// kinds use detail_ alone.
std::string PaymentCheckError::display() const {
  switch (kind_) {
    case Kind::Proof:
      return proof_->display();
    case Kind::Malformed:
      return "invalid payment proof: " + detail_;
    case Kind::Underpaid:
      return "invalid payment proof: " + detail_;
    case Kind::Chain:
      return "payment check failed: " + detail_;
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return detail_;
}

// The {:?} format quotes and escapes the detail, so the text a"b prints as Malformed("a\"b").
std::string PaymentCheckError::debug() const {
  switch (kind_) {
    case Kind::Proof:
      return "Proof(" + proof_->debug() + ")";
    case Kind::Malformed:
      return fmt::format("Malformed({:?})", detail_);
    case Kind::Underpaid:
      return fmt::format("Underpaid({:?})", detail_);
    case Kind::Chain:
      return fmt::format("Chain({:?})", detail_);
  }
  return detail_;
}

asio::awaitable<std::expected<VerifiedPayment, PaymentCheckError>> verify_payment(
    std::shared_ptr<eth::SigningClient> client, const eth::Address& payments_contract,
    std::span<const std::uint8_t> proof_bytes, const eth::U256& expected_price) {
  using Error = PaymentCheckError;
  if (proof_bytes.empty()) co_return std::unexpected(Error(P::InvalidProofNotPresent{}));
  auto proof = BasicProof::from_bytes(proof_bytes);
  if (!proof) co_return std::unexpected(Error(Error::Kind::Malformed, proof.error().display()));
  // A 32-byte hash written with a 0x prefix has 66 characters and is refused here; the messages
  // below add the prefix themselves.
  const auto hash = proof->transaction_hash.size() == 64 ? eth::parse_h256(proof->transaction_hash) : std::nullopt;
  if (!hash)
    co_return std::unexpected(Error(Error::Kind::Malformed, "the transaction hash is not 64 hexadecimal digits"));

  auto receipt = co_await client->provider().get_transaction_receipt(*hash);
  if (!receipt) co_return std::unexpected(Error(Error::Kind::Chain, receipt.error().display()));
  // A receipt without a block number is treated like a missing one, because the transaction is not
  // in a block yet.
  if (!*receipt || !(*receipt)->block_number)
    co_return std::unexpected(Error(P::TransactionNotFoundFromReceipt{"0x" + proof->transaction_hash}));
  if ((*receipt)->status != 1u)
    co_return std::unexpected(Error(P::TransactionFailed{"the booking transaction did not succeed"}));
  auto tx = co_await client->provider().get_transaction_by_hash(*hash);
  if (!tx) co_return std::unexpected(Error(Error::Kind::Chain, tx.error().display()));
  if (!*tx) co_return std::unexpected(Error(P::TransactionNotFoundFromReceipt{"0x" + proof->transaction_hash}));
  // Refers into tx, which lives in the coroutine frame, so it stays valid across the later
  // co_await.
  const eth::TransactionInfo& info = **tx;

  // A transaction that creates a contract has no destination.
  if (!info.to) co_return std::unexpected(Error(P::InvalidProofNoDestination{}));
  if (*info.to != payments_contract) co_return std::unexpected(Error(P::InvalidProofWrongDestination{}));

  // The signature is checked over the proof's own texts as received.
  const std::string message = proof->message();
  // Recovery yields the address whose key signed the message. It must be the transaction's sender,
  // so knowing the hash of another account's payment does not make a valid proof.
  auto signer = eth::recover_address(
      eth::hash_message(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size())),
      proof->signature.to_signature());
  if (!signer || *signer != info.from) co_return std::unexpected(Error(P::InvalidProofBadSigner{}));

  // Paying exactly the price is enough: for a price of 100 wei, 100 passes and 99 is refused.
  if (info.value < expected_price) {
    co_return std::unexpected(
        Error(Error::Kind::Underpaid, fmt::format("the payment of {} wei is below the price of {} wei",
                                                  eth::to_decimal(info.value), eth::to_decimal(expected_price))));
  }

  const eth::Log* booked = nullptr;
  // Logs from other contracts are skipped, and the first matching event decides which service the
  // transaction stands for.
  for (const auto& log : (*receipt)->logs) {
    if (log.address == payments_contract && !log.topics.empty() && log.topics[0] == ServiceBookedEvent::topic()) {
      booked = &log;
      break;
    }
  }
  if (!booked) co_return std::unexpected(Error(P::TransactionLogsEmpty{}));
  // Topic 0 is the event's own hash, so the service id sits at topic 1 and two topics are needed.
  if (booked->topics.size() < 2) co_return std::unexpected(Error(P::TransactionLogIndexNotPresent{1}));
  const eth::U256 service = *eth::from_be_bytes(booked->topics[1]);
  // The ids are compared as decimal text, so a proof that writes 007 does not match service 7.
  if (eth::to_decimal(service) != proof->service_id) co_return std::unexpected(Error(P::InvalidProofWrongServiceId{}));

  PaymentsContract contract(payments_contract, client);
  const std::vector<eth::abi::Value> args{eth::abi::Value(info.from), eth::abi::Value(service)};
  auto by_payer = co_await contract.contract().call("isServiceBookedByPayer", args);
  if (!by_payer) co_return std::unexpected(Error(Error::Kind::Chain, by_payer.error().display()));
  // An empty answer, or one that is not a boolean, counts as "not booked".
  const bool* yes = by_payer->empty() ? nullptr : by_payer->front().as_bool();
  if (!yes || !*yes) co_return std::unexpected(Error(P::InvalidProofServiceNotBookedByPayer{}));

  co_return VerifiedPayment{std::move(*proof), info.from, info.value};
}

}  // namespace payments::payee
