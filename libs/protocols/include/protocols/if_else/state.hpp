// Messages of the if-else protocol.
#pragma once

#include "protocols/mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct IfElseStateMessage : StateMessage<IfElseStateMessage, "IfElseStateMessage",  // variants in wire order
                                         Variant<"Mult", MultStateMessage>> {};     // 0

}  // namespace protocols
