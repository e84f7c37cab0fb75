// Tells the dealer of a computation that this result party cannot take it on: one failed
// `ActionResult` for the computation, in the dealer message of the compute operation. A success
// sends nothing. A send failure is logged (ERROR, the service error's debug form) and swallowed.
#pragma once

#include <expected>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "basic_types/party.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/messages/transport_message.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"
#include "runtime/log.hpp"

namespace cvm_runtime::errors {

inline boost::asio::awaitable<void> send_error_to_dealer(
    services::transport::TransportService& transport,
    std::expected<void, actions::compute::errors::ComputeError> outcome, Uuid compute_id, basic_types::PartyId dealer) {
  if (outcome) co_return;
  using managers::dealer::messages::ComputeActionResult;
  using managers::dealer::messages::ComputeDealerMessage;
  auto report = messages::TransportMessage::from_dealer(messages::DealerManagerMessage::make<"Compute">(
      compute_id, ComputeDealerMessage::from(ComputeActionResult::err(compute_id, std::move(outcome.error())))));
  auto sent = co_await transport.send(std::move(dealer), report);
  if (!sent) ::runtime::log::get("cvm_runtime::errors")->error("{}", sent.error().debug());
}

}  // namespace cvm_runtime::errors
