// The messages addressed to the dealer of an operation: a node's input to the dealer's state
// machine, a node's outcome (`ActionResult`), a node's readiness for a program, the answer to a
// price quote and to a pool-status query. They travel in the `Dealer` variant of the envelope.
//
// Wire order (the index is the variant index on the wire):
//   DealerManagerMessage: 0 StoreSecret, 1 RetrievePermissions, 2 RetrieveSecret, 3 Compute,
//     4 StoreProgram, 5 UpdateSecret, 6 DeleteSecrets, 7 UpdatePermissions,
//     8 PreprocessingPoolStatusResponse, 9 QuoteResponse; each { action_id, message }.
//   The five operation messages with a state machine: 0 StateMachine, 1 ActionResult.
//   StoreProgramDealerMessage: 0 ActionResult, 1 ActionInitialized.
//   DeleteSecretsDealerMessage, UpdatePermissionsDealerMessage: 0 ActionResult.
//   QuoteResponse: 0 Quote (a node-signed Quote), 1 Error (QuoteError).
//   QuoteError: 0 ClusterNotFound, 1 ProcessingProgram(text), 2 Internal(text).
//
// Debug forms name the variant and the action identifier and leave the content out.
#pragma once

#include <string>

#include "cvm_runtime/actions/action/action_result.hpp"
#include "cvm_runtime/actions/compute/errors.hpp"
#include "cvm_runtime/actions/delete_secrets/errors.hpp"
#include "cvm_runtime/actions/retrieve_permissions/errors.hpp"
#include "cvm_runtime/actions/retrieve_secret/errors.hpp"
#include "cvm_runtime/actions/store_program/errors.hpp"
#include "cvm_runtime/actions/store_secret/errors.hpp"
#include "cvm_runtime/actions/update_permissions/errors.hpp"
#include "cvm_runtime/actions/update_secret/errors.hpp"
#include "cvm_runtime/messages/dealer_state_machine.hpp"
#include "cvm_runtime/messages/enumeration.hpp"
#include "cvm_runtime/messages/preprocessing_element.hpp"
#include "cvm_runtime/permissions/permissions.hpp"
#include "cvm_runtime/signed/signed.hpp"

namespace cvm_runtime::managers::dealer::messages {

using namespace cvm_runtime::messages;
using actions::action::msg::ActionResult;
using actions::action::msg::Nothing;

using StoreSecretActionResult = ActionResult<Uuid, actions::store_secret::errors::StoreSecretError>;
using UpdateSecretActionResult = ActionResult<Uuid, actions::update_secret::errors::UpdateSecretError>;
using RetrieveSecretActionResult = ActionResult<Uuid, actions::retrieve_secret::errors::RetrieveSecretError>;
using DeleteSecretsActionResult = ActionResult<Nothing, actions::delete_secrets::errors::DeleteSecretsError>;
using StoreProgramActionResult = ActionResult<Uuid, actions::store_program::errors::StoreProgramError>;
using ComputeActionResult = ActionResult<Uuid, actions::compute::errors::ComputeError>;
using RetrievePermissionsActionResult =
    ActionResult<Uuid, actions::retrieve_permissions::errors::RetrievePermissionsError>;
using UpdatePermissionsActionResult = ActionResult<Uuid, actions::update_permissions::errors::UpdatePermissionsError>;

namespace detail {
// "StateMachine(...)" or "ActionResult(<id>, Ok(...))"; `placeholder` replaces the value.
template <class E>
std::string state_or_result_debug(const E& e, const char* placeholder = "...") {
  // The visitor picks its branch at compile time for each alternative, by what the alternative
  // offers rather than by its name. The order of the tests matters: an ActionResult variant has a
  // `message` too, so testing for `message` first would print it as "ActionResult(...)" and lose
  // its outcome.
  return messages::visit(e, [&](const auto& v) -> std::string {
    if constexpr (requires { v.message.short_debug(); }) {
      // The test above calls short_debug() without an argument while this line passes one, so a
      // payload type takes this branch only if its parameter is optional.
      return v.message.short_debug(placeholder);
    } else if constexpr (requires { v.message; }) {
      // The one-variant state machine messages land here, because they offer debug() but no
      // short_debug(). Even the counts their own debug() would give are left out: a stored
      // secret's shares print as just "StateMachine(...)".
      return std::string(v.name) + "(...)";
    } else {
      // Reached by alternatives without a payload, such as ActionInitialized, which prints as its
      // bare name.
      return std::string(v.name);
    }
  });
}
}  // namespace detail

// Defines a message whose alternative 0 is the state machine input and alternative 1 the node's
// outcome; swapping them would change the wire index of both. `#Type` turns the struct's name into
// the string that StateMessage takes, so the two cannot drift apart. The result has to be passed
// as an alias, since the preprocessor would split ActionResult<Uuid, ...> at its comma into two
// arguments. The body ends without a semicolon, which each use supplies.
#define CORVANE_DEALER_STATE_OR_RESULT(Type, StateMachinePayload, Result)                                          \
  struct Type                                                                                                      \
      : StateMessage<Type, #Type, Variant<"StateMachine", StateMachinePayload>, Variant<"ActionResult", Result>> { \
    static Type from(Result r) { return make<"ActionResult">(std::move(r)); }                                      \
    std::string debug() const { return detail::state_or_result_debug(*this); }                                     \
  }

CORVANE_DEALER_STATE_OR_RESULT(StoreSecretDealerMessage, StoreDealerStateMachineMessage, StoreSecretActionResult);
// Here the state machine input is the Permissions value itself, while the other four uses of the
// macro pass a one-variant enumeration.
CORVANE_DEALER_STATE_OR_RESULT(RetrievePermissionsDealerMessage, permissions::Permissions,
                               RetrievePermissionsActionResult);
// The outcome carries only a Uuid on success; the blinding factor shares and the particle arrive
// through the StateMachine alternative.
CORVANE_DEALER_STATE_OR_RESULT(RetrieveSecretDealerMessage, RetrieveDealerStateMachineMessage,
                               RetrieveSecretActionResult);
// Compute and update carry the same SetPartyShares payload, but their differing tags make them
// distinct types, so one cannot be passed where the other is expected.
CORVANE_DEALER_STATE_OR_RESULT(ComputeDealerMessage, ComputeDealerStateMachineMessage, ComputeActionResult);
CORVANE_DEALER_STATE_OR_RESULT(UpdateSecretDealerMessage, UpdateDealerStateMachineMessage, UpdateSecretActionResult);
#undef CORVANE_DEALER_STATE_OR_RESULT

// Written out by hand because its layout differs from the macro's: the outcome is alternative 0
// here, not 1, and the second alternative has no payload.
struct StoreProgramDealerMessage
    : StateMessage<StoreProgramDealerMessage, "StoreProgramDealerMessage",
                   Variant<"ActionResult", StoreProgramActionResult>, Variant<"ActionInitialized">> {
  static StoreProgramDealerMessage from(StoreProgramActionResult r) { return make<"ActionResult">(std::move(r)); }
  // Passes "_" in place of the default "...", so the text of a successful outcome differs from
  // that of the other dealer messages.
  std::string debug() const { return detail::state_or_result_debug(*this, "_"); }
};

// There is no state machine input for this operation, so the outcome is the sole alternative. Its
// success side is Nothing rather than a Uuid.
struct DeleteSecretsDealerMessage : StateMessage<DeleteSecretsDealerMessage, "DeleteSecretsDealerMessage",
                                                 Variant<"ActionResult", DeleteSecretsActionResult>> {
  static DeleteSecretsDealerMessage from(DeleteSecretsActionResult r) { return make<"ActionResult">(std::move(r)); }
  std::string debug() const { return detail::state_or_result_debug(*this); }
};

struct UpdatePermissionsDealerMessage : StateMessage<UpdatePermissionsDealerMessage, "UpdatePermissionsDealerMessage",
                                                     Variant<"ActionResult", UpdatePermissionsActionResult>> {
  static UpdatePermissionsDealerMessage from(UpdatePermissionsActionResult r) {
    return make<"ActionResult">(std::move(r));
  }
  std::string debug() const { return detail::state_or_result_debug(*this); }
};

// What a node reports of its pools: per element kind, the range of offsets it holds.
struct PreprocessingPoolStatus {
  ElementOffsets element_offsets;
  template <class Ar>
  void fields(Ar& ar) {
    // The archive sees just the members listed here. One added to the struct but not to this call
    // would still count in the defaulted equality, yet would not be written or read.
    ar(element_offsets);
  }
  friend bool operator==(const PreprocessingPoolStatus&, const PreprocessingPoolStatus&) = default;
};

// The price of an operation: how many elements of each kind it consumes.
struct Quote {
  // This type is also carried, signed, in the coordination messages'
  // PreprocessingElementsRequestMessage, so a change to its fields alters that request as well as
  // the QuoteResponse below.
  PreprocessingElementRequirements requirements;
  template <class Ar>
  void fields(Ar& ar) {
    ar(requirements);
  }
  friend bool operator==(const Quote&, const Quote&) = default;
};

// The order of the entries fixes their indexes, so new ones belong at the end. The two Text
// phrases end in a colon and a space because the text carried by the variant follows them.
struct QuoteError : cvm_runtime::errors::ErrorEnum<
                        QuoteError, "QuoteError", cvm_runtime::errors::Unit<"ClusterNotFound", "cluster not found">,
                        cvm_runtime::errors::Text<"ProcessingProgram", "processing target program failed: ">,
                        cvm_runtime::errors::Text<"Internal", "internal: ">> {};

struct QuoteResponse : StateMessage<QuoteResponse, "QuoteResponse", Variant<"Quote", signed_value::Signed<Quote>>,
                                    Variant<"Error", QuoteError>> {
  std::string debug() const {
    // Error is tested first, and with just two alternatives a null result leaves Quote, so the
    // std::get<0> below cannot meet the wrong one. With a third alternative it would throw
    // std::bad_variant_access.
    if (const auto* e = get_if<"Error">()) return "Error(" + e->message.debug() + ")";
    return "Quote(" + std::get<0>(value).message.debug() + ")";
  }
};

// Position in this list is the wire index, so inserting or reordering entries breaks decoding
// between nodes that disagree on it. Each entry is an Op, which gives it both an action_id and a
// message; action_id() and debug() below rely on that and would not compile for an entry without
// an action_id.
struct DealerManagerMessage
    : StateMessage<DealerManagerMessage, "DealerManagerMessage", Op<"StoreSecret", StoreSecretDealerMessage>,  // 0
                   Op<"RetrievePermissions", RetrievePermissionsDealerMessage>,                                // 1
                   Op<"RetrieveSecret", RetrieveSecretDealerMessage>,                                          // 2
                   Op<"Compute", ComputeDealerMessage>,                                                        // 3
                   Op<"StoreProgram", StoreProgramDealerMessage>,                                              // 4
                   Op<"UpdateSecret", UpdateSecretDealerMessage>,                                              // 5
                   Op<"DeleteSecrets", DeleteSecretsDealerMessage>,                                            // 6
                   Op<"UpdatePermissions", UpdatePermissionsDealerMessage>,                                    // 7
                   Op<"PreprocessingPoolStatusResponse", PreprocessingPoolStatus>,                             // 8
                   Op<"QuoteResponse", QuoteResponse>> {                                                       // 9
  const Uuid& action_id() const {
    // The explicit return type matters: without it the lambda would return a copy, and the method
    // a reference to a dead temporary. The reference points into this message, so it must not
    // outlive it or a change of its alternative.
    return messages::visit(*this, [](const auto& v) -> const Uuid& { return v.action_id; });
  }
  std::string debug() const {
    return messages::visit(*this, [](const auto& v) -> std::string {
      using V = std::decay_t<decltype(v)>;
      const std::string id = uuid_text(v.action_id);
      // Only these two operations show their inner message, for example "StoreProgram(<id>,
      // ActionInitialized)", whereas a compute message prints "Compute(<id>)" whatever it holds.
      // The names are compared as compile-time strings, so renaming a variant without changing
      // this test would silently send it to the last branch.
      if constexpr (V::name == "StoreSecret" || V::name == "StoreProgram") {
        return std::string(V::name) + "(" + id + ", " + v.message.debug() + ")";
      } else if constexpr (V::name == "QuoteResponse") {
        // This text is fixed and differs from V::name, so anything that matches on debug output
        // has to look for this name. QuoteResponse::debug() is not called here, which keeps the
        // quote and the error text out.
        return "BlindingFactorsRequirementsResponse(" + id + ")";
      } else {
        return std::string(V::name) + "(" + id + ")";
      }
    });
  }
};

}  // namespace cvm_runtime::managers::dealer::messages
