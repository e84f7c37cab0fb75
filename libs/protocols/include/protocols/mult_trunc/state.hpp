// Messages of multiplication followed by truncation.
#pragma once

#include "protocols/mult/state.hpp"
#include "protocols/state_message.hpp"
#include "protocols/truncpr/truncpr_state.hpp"

namespace protocols {

struct MultTruncStateMessage : StateMessage<MultTruncStateMessage, "MultTruncStateMessage",  // variants in wire order
                                            Variant<"Mult", MultStateMessage>,               // 0
                                            Variant<"Trunc", TruncPrStateMessage>> {};       // 1

}  // namespace protocols
