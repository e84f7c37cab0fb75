// Messages of the equality protocol with a private output (the execution machine's equality of
// integer secrets).
#pragma once

#include "protocols/poly_eval/poly_eval_state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrivateOutputEqualityStateMessage
    : StateMessage<PrivateOutputEqualityStateMessage, "PrivateOutputEqualityStateMessage",
                   Variant<"Reveal", PrimeRevealStateMessage>,     // 0
                   Variant<"PolyEval", PolyEvalStateMessage>> {};  // 1

}  // namespace protocols
