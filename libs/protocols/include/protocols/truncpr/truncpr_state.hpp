// Messages of the probabilistic truncation protocol.
#pragma once

#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct TruncPrStateMessage : StateMessage<TruncPrStateMessage, "TruncPrStateMessage",      // variants in wire order
                                          Variant<"Reveal", PrimeRevealStateMessage>> {};  // 0

}  // namespace protocols
