// Messages of the protocol that draws a random invertible element with its inverse.
#pragma once

#include "protocols/mult/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct InvRanStateMessage : StateMessage<InvRanStateMessage, "InvRanStateMessage",        // variants in wire order
                                         Variant<"Ran", PrimeRanStateMessage>,            // 0
                                         Variant<"Mult", MultStateMessage>,               // 1
                                         Variant<"Reveal", PrimeRevealStateMessage>> {};  // 2

}  // namespace protocols
