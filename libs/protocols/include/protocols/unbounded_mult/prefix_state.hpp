// Messages of the preprocessing of prefix multiplication.
#pragma once

#include "protocols/inv_ran/state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PrepPrefixMultStateMessage : StateMessage<PrepPrefixMultStateMessage, "PrepPrefixMultStateMessage",
                                                 Variant<"InvRan", InvRanStateMessage>,  // 0
                                                 Variant<"Mult", MultStateMessage>> {};  // 1

}  // namespace protocols
