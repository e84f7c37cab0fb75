// The failure vocabulary of payment checks against the chain: the booking's own chain failures
// and the checks a payee makes on a presented payment proof. The texts are fixed so that every
// component that checks payments reports them alike.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace payments {

class PaymentProofError {
 public:
  // In declaration order.
  struct TransactionNotFoundInMemPool {};
  struct TransactionNotFoundFromReceipt {
    std::string text;
  };
  struct TransactionBlockNumberEmpty {};
  struct TransactionLogsEmpty {};
  struct TransactionLogIndexNotPresent {
    std::uint64_t index;
  };
  struct InvalidProofWrongDestination {};
  struct InvalidProofNoDestination {};
  struct InvalidProofWrongServiceId {};
  struct InvalidProofBadSigner {};
  struct InvalidProofServiceNotBookedByPayer {};
  struct InvalidProofNotPresent {};
  struct UninitializedProof {};
  struct TransactionFailed {
    std::string text;
  };

  using Variant =
      std::variant<TransactionNotFoundInMemPool, TransactionNotFoundFromReceipt, TransactionBlockNumberEmpty,
                   TransactionLogsEmpty, TransactionLogIndexNotPresent, InvalidProofWrongDestination,
                   InvalidProofNoDestination, InvalidProofWrongServiceId, InvalidProofBadSigner,
                   InvalidProofServiceNotBookedByPayer, InvalidProofNotPresent, UninitializedProof, TransactionFailed>;

  template <class V>
  requires std::is_constructible_v<Variant, V> PaymentProofError(V v) : v_(std::move(v)) {}  // NOLINT: implicit

  const Variant& variant() const { return v_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(v_);
  }
  std::string display() const;
  std::string debug() const;

 private:
  Variant v_;
};

}  // namespace payments
