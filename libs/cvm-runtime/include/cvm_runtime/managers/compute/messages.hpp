// The messages addressed to the compute nodes of a cluster: the signed requests that start an
// operation, the per-operation messages that feed the nodes' state machines, the parties'
// outcomes, and the offset ranges of preprocessing elements an operation uses. They travel in the
// `Compute` variant of the envelope.
//
// ComputeManagerMessage, wire order:
//   0 StoreSecret, 1 StoreProgram, 2 Compute, 3 RetrievePermissions, 4 RetrieveSecret,
//   5 UpdateSecret, 6 DeleteSecrets, 7 UpdatePermissions          { action_id, message }
//   8 ScheduleStoreSecret, 9 ScheduleDeleteSecrets, 10 ScheduleCompute,
//   11 ScheduleRetrievePermissions, 12 ScheduleRetrieveSecret, 13 ScheduleStoreProgram,
//   14 ScheduleUpdateSecret, 15 ScheduleUpdatePermissions         (the signed request alone)
// Operation enumerations: store secret, update secret and compute: 0 StateMachine, 1 ActionResult,
// 2 SetOffsetRanges; store program: 0 StateMachine, 1 ActionResult; the other four: 0 ActionResult.
// ComputeComputeStateMachineAuthenticatedMessage: 0 SetParticles (signed), 1 ExecutionVm (not
// signed: the execution machine's traffic among nodes).
//
// Debug forms show the variant and the action identifier; signed content and particles never.
#pragma once

#include <string>

#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/scheduling.hpp"
#include "cvm_runtime/managers/dealer/messages.hpp"
#include "cvm_runtime/messages/compute_state_machine.hpp"
#include "cvm_runtime/messages/enumeration.hpp"
#include "execution_engine/vm/state.hpp"

namespace cvm_runtime::managers::compute::messages {

using namespace cvm_runtime::messages;
using authentication_message::AuthenticationMessage;
using dealer::messages::ComputeActionResult;
using dealer::messages::DeleteSecretsActionResult;
using dealer::messages::RetrievePermissionsActionResult;
using dealer::messages::RetrieveSecretActionResult;
using dealer::messages::StoreProgramActionResult;
using dealer::messages::StoreSecretActionResult;
using dealer::messages::UpdatePermissionsActionResult;
using dealer::messages::UpdateSecretActionResult;

// Per element kind, the pool offsets an operation consumes.
struct SetOffsetRangesMessage {
  ElementOffsets ranges;
  // The archive sees only what is handed to it here. A member added to the struct but left out of
  // this call would still count in the defaulted equality below, so a message could differ from
  // its decoded copy.
  template <class Ar>
  void fields(Ar& ar) {
    ar(ranges);
  }
  friend bool operator==(const SetOffsetRangesMessage&, const SetOffsetRangesMessage&) = default;
};

namespace detail {
// Shared by the debug() of every operation enumeration in this header, whatever its number of
// variants. The branches are chosen at compile time per alternative, so `ranges` is looked up only
// for SetOffsetRanges, and an enumeration without that variant still compiles.
template <class E>
std::string operation_debug(const E& e) {
  return cvm_runtime::messages::visit(e, [](const auto& v) -> std::string {
    using V = std::decay_t<decltype(v)>;
    if constexpr (V::name == "ActionResult") {
      // The identifier comes from the result itself, since the enumeration has none of its own.
      // The envelope around it carries another `action_id` field.
      return "ActionResult(" + uuid_text(v.message.action_id) + ")";
    } else if constexpr (V::name == "SetOffsetRanges") {
      return "SetOffsetRanges(" + debug_offsets(v.message.ranges) + ")";
    } else {
      // StateMachine lands here, as would any variant added later: its name is printed and its
      // payload left out, giving "StateMachine(...)".
      return std::string(V::name) + "(...)";
    }
  });
}
}  // namespace detail

// The signature sits inside the enumeration, on SetParticles alone. ComputeComputeMessage
// therefore takes this type as its StateMachine payload without an outer AuthenticationMessage,
// while store and update secret wrap their whole payload in one.
struct ComputeComputeStateMachineAuthenticatedMessage
    : StateMessage<ComputeComputeStateMachineAuthenticatedMessage, "ComputeComputeStateMachineAuthenticatedMessage",
                   Variant<"SetParticles", AuthenticationMessage<SetParticles>>,
                   Variant<"ExecutionVm", execution_engine::vm::VmStateMessage>> {
  // Needs no visit, because the text depends on the variant's name and on nothing in its payload.
  std::string debug() const { return std::string(variant_name()) + "(...)"; }
};

// Defines an operation with all three variants; their order here is their wire index. `#Type`
// makes the message name equal to the struct name, so renaming the struct renames the message too.
// The body ends without a semicolon, which each use supplies. The preprocessor does not treat
// angle brackets as grouping, so a payload type with a comma between its template arguments would
// be split and needs an alias first.
#define CORVANE_COMPUTE_OPERATION(Type, StateMachinePayload, Result)                                                \
  struct Type : StateMessage<Type, #Type, Variant<"StateMachine", StateMachinePayload>,                             \
                             Variant<"ActionResult", Result>, Variant<"SetOffsetRanges", SetOffsetRangesMessage>> { \
    static Type from(Result r) { return make<"ActionResult">(std::move(r)); }                                       \
    std::string debug() const { return detail::operation_debug(*this); }                                            \
  }
CORVANE_COMPUTE_OPERATION(StoreSecretComputeMessage, AuthenticationMessage<StoreComputeStateMachineMessage>,
                          StoreSecretActionResult);
CORVANE_COMPUTE_OPERATION(UpdateSecretComputeMessage, AuthenticationMessage<UpdateComputeStateMachineMessage>,
                          UpdateSecretActionResult);
CORVANE_COMPUTE_OPERATION(ComputeComputeMessage, ComputeComputeStateMachineAuthenticatedMessage, ComputeActionResult);
#undef CORVANE_COMPUTE_OPERATION

// Written out because the macro above would add SetOffsetRanges. The two variants keep the indexes
// they have in the three-variant operations: StateMachine 0, ActionResult 1.
struct StoreProgramComputeMessage
    : StateMessage<StoreProgramComputeMessage, "StoreProgramComputeMessage",
                   Variant<"StateMachine", AuthenticationMessage<StoreProgramMessageBody>>,
                   Variant<"ActionResult", StoreProgramActionResult>> {
  static StoreProgramComputeMessage from(StoreProgramActionResult r) { return make<"ActionResult">(std::move(r)); }
  std::string debug() const { return detail::operation_debug(*this); }
};

// With no StateMachine in front, ActionResult has index 0 here but 1 in the operations above.
// Select it by name, as `from` does, and not by a fixed index.
#define CORVANE_COMPUTE_RESULT_ONLY(Type, Result)                             \
  struct Type : StateMessage<Type, #Type, Variant<"ActionResult", Result>> {  \
    static Type from(Result r) { return make<"ActionResult">(std::move(r)); } \
    std::string debug() const { return detail::operation_debug(*this); }      \
  }
CORVANE_COMPUTE_RESULT_ONLY(RetrieveSecretComputeMessage, RetrieveSecretActionResult);
CORVANE_COMPUTE_RESULT_ONLY(RetrievePermissionsComputeMessage, RetrievePermissionsActionResult);
CORVANE_COMPUTE_RESULT_ONLY(UpdatePermissionsComputeMessage, UpdatePermissionsActionResult);
CORVANE_COMPUTE_RESULT_ONLY(DeleteSecretsComputeMessage, DeleteSecretsActionResult);
#undef CORVANE_COMPUTE_RESULT_ONLY

// The order of this list is the wire index. A new entry placed before ScheduleStoreSecret would
// take 8 and shift every scheduling variant by one, so nodes with the old list would misread them.
// Indexes nest: a compute outcome is 2 here, then the action identifier, then 1 for ActionResult
// within ComputeComputeMessage.
struct ComputeManagerMessage
    : StateMessage<ComputeManagerMessage, "ComputeManagerMessage", Op<"StoreSecret", StoreSecretComputeMessage>,  // 0
                   Op<"StoreProgram", StoreProgramComputeMessage>,                                                // 1
                   Op<"Compute", ComputeComputeMessage>,                                                          // 2
                   Op<"RetrievePermissions", RetrievePermissionsComputeMessage>,                                  // 3
                   Op<"RetrieveSecret", RetrieveSecretComputeMessage>,                                            // 4
                   Op<"UpdateSecret", UpdateSecretComputeMessage>,                                                // 5
                   Op<"DeleteSecrets", DeleteSecretsComputeMessage>,                                              // 6
                   Op<"UpdatePermissions", UpdatePermissionsComputeMessage>,                                      // 7
                   Variant<"ScheduleStoreSecret", AuthenticationMessage<ScheduleStoreSecret>>,                    // 8
                   Variant<"ScheduleDeleteSecrets", AuthenticationMessage<ScheduleDeleteSecrets>>,                // 9
                   Variant<"ScheduleCompute", AuthenticationMessage<ScheduleCompute>>,                            // 10
                   Variant<"ScheduleRetrievePermissions", AuthenticationMessage<ScheduleRetrievePermissions>>,    // 11
                   Variant<"ScheduleRetrieveSecret", AuthenticationMessage<ScheduleRetrieveSecret>>,              // 12
                   Variant<"ScheduleStoreProgram", AuthenticationMessage<ScheduleStoreProgram>>,                  // 13
                   Variant<"ScheduleUpdateSecret", AuthenticationMessage<ScheduleUpdateSecret>>,                  // 14
                   Variant<"ScheduleUpdatePermissions", AuthenticationMessage<ScheduleUpdatePermissions>>> {      // 15
  std::string debug() const {
    // The `requires` test below separates the two kinds of entry: those with an `action_id` beside
    // the message, and the scheduling variants, which have none at this level.
    return cvm_runtime::messages::visit(*this, [](const auto& v) -> std::string {
      using V = std::decay_t<decltype(v)>;
      if constexpr (V::name == "ScheduleCompute") {
        // A literal, not built from `V::name`: the printed word differs from the variant's name,
        // which matters when searching logs.
        return "SchedulerCompute(...)";
      } else if constexpr (requires { v.action_id; }) {
        // Only this operation also prints its inner message, for example "StoreSecret(<id>,
        // StateMachine(...))".
        if constexpr (V::name == "StoreSecret") {
          return "StoreSecret(" + uuid_text(v.action_id) + ", " + v.message.debug() + ")";
        } else {
          // The inner variant is not shown, so a state machine message and a result of the same
          // action print alike.
          return std::string(V::name) + "(" + uuid_text(v.action_id) + ")";
        }
      } else {
        // The remaining scheduling variants keep their action identifier inside the signed
        // request, so the text shows the name alone.
        return std::string(V::name) + "(...)";
      }
    });
  }
};

}  // namespace cvm_runtime::managers::compute::messages
