// The shapes the runtime's wire messages are made of, on top of the protocol messages' closed
// enumerations (protocols::StateMessage, protocols::Variant): a list of variants in wire order,
// each named, so the position of each variant is its index on the wire.
//
//   Op<"StoreSecret", StoreSecretDealerMessage>   record variant { action_id, message }
//
// Each message type writes its own debug form (most leave out their payloads, which may carry
// secret material); the declarations here only give names, wire order and construction.
#pragma once

#include <string>
#include <string_view>

#include "cvm_runtime/uuid.hpp"
#include "protocols/state_message.hpp"

namespace cvm_runtime::messages {

using protocols::Name;
using protocols::StateMessage;
using protocols::Variant;

// A record variant of an action's identifier and that action's message.
template <Name N, class Message>
struct Op {
  static constexpr std::string_view name = N.view();
  Uuid action_id{};
  Message message{};
  template <class Ar>
  void fields(Ar& ar) {
    ar(action_id, message);
  }
  friend bool operator==(const Op&, const Op&) = default;
};

// Visits the active variant of an enumeration value.
template <class E, class F>
decltype(auto) visit(const E& e, F&& f) {
  return std::visit(std::forward<F>(f), e.value);
}

}  // namespace cvm_runtime::messages
