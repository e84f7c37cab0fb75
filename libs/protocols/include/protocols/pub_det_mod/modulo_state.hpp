// Messages of the modulo protocol with a public divisor.
#pragma once

#include "protocols/compare/compare_state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct ModuloStateMessage : StateMessage<ModuloStateMessage, "ModuloStateMessage",          // variants in wire order
                                         Variant<"CReveal", PrimeRevealStateMessage>,       // 0
                                         Variant<"RandomComparison", CompareStateMessage>,  // 1
                                         Variant<"CComparison", CompareStateMessage>> {};   // 2

}  // namespace protocols
