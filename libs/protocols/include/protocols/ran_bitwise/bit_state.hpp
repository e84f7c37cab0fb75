// Messages of the random-bit protocol.
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct RanBitStateMessage : StateMessage<RanBitStateMessage, "RanBitStateMessage",     // variants in wire order
                                         Variant<"Ran", PrimeRanStateMessage>,         // 0
                                         Variant<"RanZero", PrimeRanStateMessage>,     // 1
                                         Variant<"PubMult", PubMultStateMessage>> {};  // 2

}  // namespace protocols
