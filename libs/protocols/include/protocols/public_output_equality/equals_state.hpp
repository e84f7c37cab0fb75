// Messages of the equality protocol with a public output.
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct PublicOutputEqualityStateMessage
    : StateMessage<PublicOutputEqualityStateMessage, "PublicOutputEqualityStateMessage",
                   Variant<"PubMult", PubMultStateMessage>> {};  // 0

}  // namespace protocols
