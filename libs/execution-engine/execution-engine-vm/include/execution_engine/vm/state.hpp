// The execution machine's message between compute nodes: its bootstrap signal, or one protocol
// message of one program instruction. It travels unsigned inside the compute operation's
// node messages. Plain owned value; see protocols/state_message.hpp for its wire and debug forms.
#pragma once

#include "execution_engine/vm/router.hpp"
#include "protocols/state_message.hpp"

namespace execution_engine::vm {

struct VmStateMessage : StateMessage<VmStateMessage, "VmStateMessage",
                                     Variant<"Bootstrap">,                                         // 0
                                     Variant<"ProtocolMessage", StateMachineProtocolMessage>> {};  // 1

}  // namespace execution_engine::vm
