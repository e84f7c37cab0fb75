// The payer's worker state and its settings.
//
// `PayerContext` is built once by the payer's constructor, moved to the payer's worker thread and
// used only there; every booking reads it. Nothing in it changes between bookings but the chain's
// own state.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/secret_bytes.hpp"
#include "eth/signing_client.hpp"
#include "payments/contracts/payments.hpp"
#include "payments/gas.hpp"
#include "payments/transaction_lock.hpp"

namespace payments {

// Time limits of the payer's chain work.
struct PayerOptions {
  // Pace at which a pending transaction is polled for its receipt.
  std::chrono::milliseconds poll_interval{500};
  // Bound of each JSON-RPC request (connect, send, answer).
  std::chrono::milliseconds request_timeout{30'000};
  // Bound of the wait for a sent booking transaction's receipt; when it passes the booking fails
  // and the transaction lock goes to the next booking.
  std::chrono::milliseconds receipt_timeout{180'000};
  // Bound of one booking from the moment its job starts, waiting for the lock included.
  std::chrono::milliseconds booking_deadline{300'000};
};

// The wallet key as text ("0x" optional, 64 hexadecimal digits). Wiped when released; no text form.
class PrivateKeyText {
 public:
  PrivateKeyText() = default;
  // Copies the text and wipes the caller's string.
  static PrivateKeyText take(std::string& text);
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  core::SecretBytes bytes_;
};

struct PayerContext {
  gas::GasEstimator gas_estimator;
  PaymentsContract payments_contract;
  std::shared_ptr<eth::SigningClient> signing_client;
  std::shared_ptr<eth::SigningClient> inner_client;
  std::shared_ptr<TransactionLock> transaction_lock;
  PayerOptions options;
};

}  // namespace payments
