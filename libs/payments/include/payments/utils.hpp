// Reading a booking's outcome from the chain: whether its receipt reports success, the
// ServiceBooked event of its own transaction, and why a mined booking transaction failed.
#pragma once

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "eth/signing_client.hpp"
#include "payments/service_booking.hpp"

namespace payments::utils {

// True when the receipt's status is 1. A receipt without a status is not taken as a success:
// only a status of 1 proves the booking was paid.
bool receipt_succeeded(const eth::Receipt& receipt);

// The ServiceBooking that the receipt's own transaction recorded: the first log in the receipt
// emitted by `contract` with the ServiceBooked topic and the receipt's sender as `_payer`. Logs of
// other transactions of the same payer are never taken. When the receipt carries no logs at all,
// the logs of its block are asked for and only those of its transaction are looked at.
boost::asio::awaitable<std::expected<ServiceBooking, actask::GeneralError>> fetch_service_booking(
    const eth::Receipt& receipt, const eth::Address& contract, const eth::SigningClient& client);

// Why a mined booking transaction failed: it is fetched by its hash, replayed read-only at its
// block (nonce + 1), and the revert named ("transaction failed: NotEnoughPaid()"). A replay that
// succeeds gives the receipt's debug text as the reason.
boost::asio::awaitable<actask::GeneralError> explain_failure(const eth::Receipt& receipt,
                                                             const eth::SigningClient& client);

}  // namespace payments::utils
