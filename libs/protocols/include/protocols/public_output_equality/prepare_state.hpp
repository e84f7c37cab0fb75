// Messages of the preprocessing of equality with a public output.
#pragma once

#include "protocols/ran/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepPublicOutputEqualityStateMessage
    : StateMessage<PrepPublicOutputEqualityStateMessage, "PrepPublicOutputEqualityStateMessage",
                   Variant<"RanZero", PrimeRanStateMessage>,  // 0
                   Variant<"Ran", PrimeRanStateMessage>> {};  // 1

}  // namespace protocols
