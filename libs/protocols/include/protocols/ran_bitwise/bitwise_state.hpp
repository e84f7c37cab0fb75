// Messages of the protocol that draws a random number together with its bits.
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/ran_bitwise/bit_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct RanBitwiseStateMessage
    : StateMessage<RanBitwiseStateMessage, "RanBitwiseStateMessage",  // variants in wire order
                   Variant<"RanBit", RanBitStateMessage>,             // 0
                   Variant<"Ran", PrimeRanStateMessage>,              // 1
                   Variant<"RanZero", PrimeRanStateMessage>,          // 2
                   Variant<"PubMult", PubMultStateMessage>> {};       // 3

}  // namespace protocols
