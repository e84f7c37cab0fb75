// Messages of the protocol that generates the preprocessing element `Alpha`.
#pragma once

#include "protocols/ran2q/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct AlphaStateMessage : StateMessage<AlphaStateMessage, "AlphaStateMessage",   // variants in wire order
                                        Variant<"Ran2q", Ran2qStateMessage>> {};  // 0

}  // namespace protocols
