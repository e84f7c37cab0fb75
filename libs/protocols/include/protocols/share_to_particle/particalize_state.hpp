// Messages of the protocol that turns shares into particles.
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct ShareToParticleStateMessage : StateMessage<ShareToParticleStateMessage, "ShareToParticleStateMessage",
                                                  Variant<"PubMult", PubMultStateMessage>> {};  // 0

}  // namespace protocols
