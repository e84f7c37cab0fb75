// Messages of the modulo-by-a-power-of-two protocol (the execution machine's right shift).
#pragma once

#include "protocols/compare/compare_state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct Modulo2mStateMessage : StateMessage<Modulo2mStateMessage, "Modulo2mStateMessage",     // variants in wire order
                                           Variant<"CReveal", PrimeRevealStateMessage>,      // 0
                                           Variant<"CComparison", CompareStateMessage>> {};  // 1

}  // namespace protocols
