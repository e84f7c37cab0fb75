// Messages of the polynomial-evaluation protocol.
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PolyEvalStateMessage : StateMessage<PolyEvalStateMessage, "PolyEvalStateMessage",  // variants in wire order
                                           Variant<"PubMult", PubMultStateMessage>> {};   // 0

}  // namespace protocols
