// The failure of the runtime's transport service to hand a message to the network, as it travels
// inside an operation's error (`UpdateSecretError::Transport`) and shows in the delete operation's
// `ComputeScheduling` text.
//
// A record of one text; on the wire the text alone. Display: "transport: " + text.
#pragma once

#include <string>

#include "basic_types/types/debug_text.hpp"

namespace cvm_runtime::services::transport {

struct TransportError {
  std::string text;

  std::string display() const { return "transport: " + text; }
  std::string debug() const { return "TransportError(" + basic_types::debug_quoted(text) + ")"; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(text);
  }
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

}  // namespace cvm_runtime::services::transport
