// A message the runtime hands to the transport: the party that must receive it and the encoded
// runtime message, exactly as the wire codec produced it. The transport never looks inside the
// payload. `error` is absent in every message the runtime builds and is carried along unchanged.
//
// The payload is immutable and shared: one encoding serves every party it goes to, the transport's
// retries and the socket, without a copy.
//
// Sent to the transport task as a retrying request; the reply says whether it was delivered.
// The text form never shows the payload:
//   SendTransportMessage { receiver: <base58>, payload: <omit> error: None }
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actask/error.hpp"
#include "basic_types/party.hpp"
#include "core/shared_bytes.hpp"
#include "cvm_runtime/services/transport/provider/transport_error.hpp"

namespace cvm_runtime::services::transport::provider {

struct SendTransportMessage {
  // The transport task's answer to the request: success once the receiving node acknowledged the
  // message, or the reason it was not delivered.
  using Response = std::expected<void, actask::GeneralError>;
  static constexpr std::string_view full_type_name = "cvm_runtime::services::transport::provider::SendTransportMessage";

  basic_types::PartyId receiver;
  core::SharedBytes payload;
  std::optional<TransportError> error;

  static SendTransportMessage make(basic_types::PartyId receiver, std::vector<std::uint8_t> payload) {
    return {std::move(receiver), core::SharedBytes(std::move(payload)), std::nullopt};
  }
  static SendTransportMessage make(basic_types::PartyId receiver, core::SharedBytes payload) {
    return {std::move(receiver), std::move(payload), std::nullopt};
  }

  std::string debug() const {
    return "SendTransportMessage { receiver: " + receiver.to_base58() +
           ", payload: <omit> error: " + optional_debug(error) + " }";
  }
  std::string display() const { return debug(); }
  friend bool operator==(const SendTransportMessage&, const SendTransportMessage&) = default;
};

}  // namespace cvm_runtime::services::transport::provider
