// Tells the dealer of a computation how this result party's start went: one `ActionResult` for the
// computation, in the dealer message of the compute operation: success with the computation's
// identifier once its compute-result action runs, or the failure that kept it from starting. A
// dealer may complete on these reports alone, so a success is sent as well as a failure. A send
// failure is logged (ERROR, the service error's debug form) and swallowed.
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
  using managers::dealer::messages::ComputeActionResult;
  using managers::dealer::messages::ComputeDealerMessage;
  auto result = outcome ? ComputeActionResult::ok(compute_id, compute_id)
                        : ComputeActionResult::err(compute_id, std::move(outcome.error()));
  auto report = messages::TransportMessage::from_dealer(
      messages::DealerManagerMessage::make<"Compute">(compute_id, ComputeDealerMessage::from(std::move(result))));
  auto sent = co_await transport.send(std::move(dealer), report);
  if (!sent) ::runtime::log::get("cvm_runtime::errors")->error("{}", sent.error().debug());
}

}  // namespace cvm_runtime::errors
