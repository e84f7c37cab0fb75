// Messages of the preprocessing of share-to-particle conversion.
#pragma once

#include "protocols/lambda/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepShareToParticleStateMessage
    : StateMessage<PrepShareToParticleStateMessage, "PrepShareToParticleStateMessage",
                   Variant<"RanZero", PrimeRanStateMessage>,   // 0
                   Variant<"Lambda", LambdaStateMessage>> {};  // 1

}  // namespace protocols
