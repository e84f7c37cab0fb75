// Turns one output of an operation's state machine into one network message per recipient and
// hands them to the transport as one batch.
//
// An action type `A` offers:
//   services::transport::TransportService& transport() const;
//   std::expected<PartyTransportMessage, actask::GeneralError>
//       build_party_message(const PartyId& party, Payload payload) const;
// A build failure ends the step before anything is sent (the failure is returned as it was
// produced); a transport failure is returned wrapped, with the service error's text.
//
// `dispatch_same_message` is the same step for an output whose message does not depend on the
// recipient (a payload signed once by the user, the same bytes for every party): the message is
// built once, for the first recipient, and handed to the transport once for all of them (no copy
// per recipient). `dispatch_each`
// builds one payload per recipient.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "actask/error.hpp"
#include "basic_types/party.hpp"
#include "cvm_runtime/services/transport/transport_service.hpp"

namespace cvm_runtime::actions::action_sm {

using services::transport::PartyTransportMessage;

// The recipients of a machine's output: one party, or a list (order and repeats kept). Works for
// any recipients record holding a variant of `{ party }` and `{ parties }`.
template <class Recipients>
std::vector<basic_types::PartyId> recipient_list(const Recipients& r) {
  return std::visit(
      [](const auto& v) -> std::vector<basic_types::PartyId> {
        if constexpr (requires { v.parties; }) {
          return v.parties;
        } else {
          return {v.party};
        }
      },
      r.value);
}

template <class A, class Payload>
boost::asio::awaitable<std::expected<void, actask::GeneralError>> dispatch_message(
    const A& action, std::vector<basic_types::PartyId> recipients, const Payload& payload) {
  std::vector<PartyTransportMessage> batch;
  batch.reserve(recipients.size());
  for (const auto& party : recipients) {
    auto built = action.build_party_message(party, Payload(payload));
    if (!built) co_return std::unexpected(std::move(built.error()));
    batch.push_back(std::move(*built));
  }
  auto sent = co_await action.transport().send_messages(std::move(batch));
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

// As `dispatch_message`, with each recipient's payload made by `payload_for(party)`.
template <class A, class PayloadFor>
boost::asio::awaitable<std::expected<void, actask::GeneralError>> dispatch_each(
    const A& action, std::vector<basic_types::PartyId> recipients, PayloadFor payload_for) {
  std::vector<PartyTransportMessage> batch;
  batch.reserve(recipients.size());
  for (const auto& party : recipients) {
    auto built = action.build_party_message(party, payload_for(party));
    if (!built) co_return std::unexpected(std::move(built.error()));
    batch.push_back(std::move(*built));
  }
  auto sent = co_await action.transport().send_messages(std::move(batch));
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

template <class A, class Payload>
boost::asio::awaitable<std::expected<void, actask::GeneralError>> dispatch_same_message(
    const A& action, std::vector<basic_types::PartyId> recipients, Payload payload) {
  if (recipients.empty()) {
    auto sent = co_await action.transport().send_messages({});
    if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
    co_return std::expected<void, actask::GeneralError>{};
  }
  auto built = action.build_party_message(recipients.front(), std::move(payload));
  if (!built) co_return std::unexpected(std::move(built.error()));
  auto sent = co_await action.transport().send_same(std::move(recipients), std::move(built->message));
  if (!sent) co_return std::unexpected(actask::GeneralError(sent.error().display()));
  co_return std::expected<void, actask::GeneralError>{};
}

}  // namespace cvm_runtime::actions::action_sm
