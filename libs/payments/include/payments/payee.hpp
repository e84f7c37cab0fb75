// Checking a presented payment proof against the chain, as a node serving the operation (the
// payee) does: the proof decodes, its transaction was mined successfully, was sent to the
// payments contract, paid at least the expected price, was sent by the proof's signer, and booked
// the service the proof names, which the contract records as booked by that payer.
//
// Failed checks are reported with the `PaymentProofError` of the check where one names it.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "eth/signing_client.hpp"
#include "payments/proof_error.hpp"
#include "payments/proofs.hpp"

namespace payments::payee {

struct VerifiedPayment {
  BasicProof proof;
  eth::Address payer;
  eth::U256 value = 0;
};

class PaymentCheckError {
 public:
  enum class Kind {
    Proof,      // a check of the vocabulary failed: see proof_error()
    Malformed,  // the proof bytes do not decode
    Underpaid,  // the transaction paid less than the expected price
    Chain,      // the chain could not be asked
  };
  PaymentCheckError(PaymentProofError e) : kind_(Kind::Proof), proof_(std::move(e)) {}  // NOLINT: implicit
  PaymentCheckError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  const std::optional<PaymentProofError>& proof_error() const { return proof_; }
  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::optional<PaymentProofError> proof_;
  std::string detail_;
};

// Every request goes through `client` (bounded by its provider's request timeout); no state is kept.
boost::asio::awaitable<std::expected<VerifiedPayment, PaymentCheckError>> verify_payment(
    std::shared_ptr<eth::SigningClient> client, const eth::Address& payments_contract,
    std::span<const std::uint8_t> proof_bytes, const eth::U256& expected_price);

}  // namespace payments::payee
