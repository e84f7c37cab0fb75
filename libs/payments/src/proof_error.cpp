/*
 * Renders a payment proof error as text in two forms: a sentence for people and a compact form
 * with the name of the case. The sentence is chosen by the type the variant holds, the name by its
 * index. A new case therefore has to be added in both places, and the compiler insists only on the
 * first.
 */
#include "payments/proof_error.hpp"

#include <fmt/format.h>

namespace payments {

namespace {
// Inherits from several lambdas and exposes all their call operators as one overload set, so
// std::visit can pick the one that takes the held type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{a, b} deduce its base types from the lambdas it is given.
template <class... F>
Overload(F...) -> Overload<F...>;
using E = PaymentProofError;
}  // namespace

// The lambdas spell out std::string because std::visit needs one common return type, and a bare
// literal would return a const char pointer. Leaving a case without a lambda stops the build.
std::string PaymentProofError::display() const {
  return std::visit(
      Overload{
          [](const E::TransactionNotFoundInMemPool&) -> std::string { return "transaction not found in the mempool"; },
          [](const E::TransactionNotFoundFromReceipt& v) -> std::string {
            // The text is appended as it stands; the payee passes the transaction hash with its 0x
            // prefix.
            return "transaction not found from receipt " + v.text;
          },
          [](const E::TransactionBlockNumberEmpty&) -> std::string { return "transaction block number empty"; },
          [](const E::TransactionLogsEmpty&) -> std::string { return "transaction logs empty"; },
          [](const E::TransactionLogIndexNotPresent& v) -> std::string {
            // With index 1 this reads "transaction log topic 1 not present".
            return fmt::format("transaction log topic {} not present", v.index);
          },
          [](const E::InvalidProofWrongDestination&) -> std::string {
            return "invalid payment proof: the payment was not done to the payments smart contract";
          },
          [](const E::InvalidProofNoDestination&) -> std::string {
            return "invalid payment proof: the proof did not specify destination.";
          },
          [](const E::InvalidProofWrongServiceId&) -> std::string { return "invalid payment proof: wrong service id"; },
          [](const E::InvalidProofBadSigner&) -> std::string {
            return "invalid payment proof: the tx payer is not the proof signer";
          },
          [](const E::InvalidProofServiceNotBookedByPayer&) -> std::string {
            return "invalid payment proof: service not booked by payer";
          },
          [](const E::InvalidProofNotPresent&) -> std::string { return "invalid payment proof: not present"; },
          [](const E::UninitializedProof&) -> std::string {
            return "uninitialized payment proof, call set_proof first";
          },
          [](const E::TransactionFailed& v) -> std::string { return "transaction failed: " + v.text; },
      },
      v_);
}

// The names must stand in the order of the variant's alternatives, since index() selects them;
// swapping two would mislabel errors without stopping the build.
std::string PaymentProofError::debug() const {
  static constexpr const char* names[] = {"TransactionNotFoundInMemPool",
                                          "TransactionNotFoundFromReceipt",
                                          "TransactionBlockNumberEmpty",
                                          "TransactionLogsEmpty",
                                          "TransactionLogIndexNotPresent",
                                          "InvalidProofWrongDestination",
                                          "InvalidProofNoDestination",
                                          "InvalidProofWrongServiceId",
                                          "InvalidProofBadSigner",
                                          "InvalidProofServiceNotBookedByPayer",
                                          "InvalidProofNotPresent",
                                          "UninitializedProof",
                                          "TransactionFailed"};
  std::string out = names[v_.index()];
  // At most one of these three tests matches, as the variant holds one case. A TransactionFailed
  // with the text NotEnoughPaid() becomes TransactionFailed("NotEnoughPaid()"), and a missing
  // topic 1 becomes TransactionLogIndexNotPresent(1).
  if (const auto* r = std::get_if<TransactionNotFoundFromReceipt>(&v_)) out += fmt::format("({:?})", r->text);
  if (const auto* i = std::get_if<TransactionLogIndexNotPresent>(&v_)) out += fmt::format("({})", i->index);
  if (const auto* f = std::get_if<TransactionFailed>(&v_)) out += fmt::format("({:?})", f->text);
  return out;
}

}  // namespace payments
