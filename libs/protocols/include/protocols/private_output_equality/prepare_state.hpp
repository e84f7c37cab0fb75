// Messages of the preprocessing of equality with a private output.
#pragma once

#include "protocols/poly_eval/prepare_state.hpp"
#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepPrivateOutputEqualityStateMessage
    : StateMessage<PrepPrivateOutputEqualityStateMessage, "PrepPrivateOutputEqualityStateMessage",
                   Variant<"RanBitwise", RanBitwiseStateMessage>,          // 0
                   Variant<"PrepPolyEval", PrepPolyEvalStateMessage>> {};  // 1

}  // namespace protocols
