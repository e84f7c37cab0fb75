// Messages of integer division by a public divisor.
#pragma once

#include "protocols/pub_det_mod/modulo_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct DivisionIntegerPublicDivisorStateMessage
    : StateMessage<DivisionIntegerPublicDivisorStateMessage, "DivisionIntegerPublicDivisorStateMessage",
                   Variant<"Modulo", ModuloStateMessage>> {};  // 0

}  // namespace protocols
