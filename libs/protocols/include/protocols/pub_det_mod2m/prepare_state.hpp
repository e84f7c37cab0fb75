// Messages of the preprocessing of modulo by a power of two.
#pragma once

#include "protocols/compare/prepare_state.hpp"
#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepModulo2mStateMessage : StateMessage<PrepModulo2mStateMessage, "PrepModulo2mStateMessage",
                                               Variant<"RanBitwise", RanBitwiseStateMessage>,        // 0
                                               Variant<"PrepCompare", PrepCompareStateMessage>> {};  // 1

}  // namespace protocols
