// A message that reached the client: the party that sent it (the peer authenticated on the
// connection it arrived on; for a message the client addressed to itself, its own party) and the
// body exactly as received, not decoded (in the buffer it was received into, shared by copies). `error` is carried but
// never read by the runtime.
//
// The text form never shows the payload:
//   ReceiveTransportMessage { sender: <base58>, payload: <omit> error: None }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "core/shared_bytes.hpp"
#include "cvm_runtime/services/transport/provider/send_transport_message.hpp"
#include "cvm_runtime/services/transport/provider/transport_error.hpp"

namespace cvm_runtime::services::transport::provider {

struct ReceiveTransportMessage {
  basic_types::PartyId sender;
  core::SharedBytes payload;
  std::optional<TransportError> error;

  static ReceiveTransportMessage make(basic_types::PartyId sender, core::SharedBytes payload) {
    return {std::move(sender), std::move(payload), std::nullopt};
  }
  // The message the client addressed to itself, as it comes back in: its receiver is the sender.
  static ReceiveTransportMessage looped_back(SendTransportMessage m) {
    return {std::move(m.receiver), std::move(m.payload), std::move(m.error)};
  }

  std::string debug() const {
    return "ReceiveTransportMessage { sender: " + sender.to_base58() +
           ", payload: <omit> error: " + optional_debug(error) + " }";
  }
  std::string display() const { return debug(); }
  friend bool operator==(const ReceiveTransportMessage&, const ReceiveTransportMessage&) = default;
};

}  // namespace cvm_runtime::services::transport::provider
