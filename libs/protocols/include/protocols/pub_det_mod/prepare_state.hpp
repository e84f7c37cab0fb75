// Messages of the preprocessing of modulo by a public divisor.
#pragma once

#include "protocols/compare/prepare_state.hpp"
#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepModuloStateMessage : StateMessage<PrepModuloStateMessage, "PrepModuloStateMessage",
                                             Variant<"RanBitwise", RanBitwiseStateMessage>,        // 0
                                             Variant<"PrepCompare", PrepCompareStateMessage>> {};  // 1

}  // namespace protocols
