// Messages of the preprocessing of probabilistic truncation.
#pragma once

#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepTruncPrStateMessage
    : StateMessage<PrepTruncPrStateMessage, "PrepTruncPrStateMessage",  // variants in wire order
                   Variant<"RanBitwise", RanBitwiseStateMessage>> {};   // 0

}  // namespace protocols
