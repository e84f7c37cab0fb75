// Messages of the preprocessing of polynomial evaluation.
#pragma once

#include <cstdint>

#include "protocols/inv_ran/state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepPolyEvalStateMessage
    : StateMessage<PrepPolyEvalStateMessage, "PrepPolyEvalStateMessage",  // variants in wire order
                   Variant<"InvRan", InvRanStateMessage>,                 // 0
                   Variant<"Mult", MultStateMessage, std::uint32_t>,      // 1
                   Variant<"RanZero", PrimeRanStateMessage>> {};          // 2

}  // namespace protocols
