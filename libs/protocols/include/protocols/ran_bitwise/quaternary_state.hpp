// Messages of the protocol that draws random quaternary digits.
#pragma once

#include "protocols/mult/state.hpp"
#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct RanQuaternaryStateMessage : StateMessage<RanQuaternaryStateMessage, "RanQuaternaryStateMessage",
                                                Variant<"RanBitwise", RanBitwiseStateMessage>,  // 0
                                                Variant<"Mult", MultStateMessage>> {};          // 1

}  // namespace protocols
