// Messages of the protocol that generates the preprocessing element `Lambda`.
#pragma once

#include "protocols/dice/state.hpp"
#include "protocols/exp/state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/reveal2q/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct LambdaStateMessage : StateMessage<LambdaStateMessage, "LambdaStateMessage",        // variants in wire order
                                         Variant<"PassiveExp", ExpStateMessage>,          // 0
                                         Variant<"Dice", DiceStateMessage>,               // 1
                                         Variant<"Mult", MultStateMessage>,               // 2
                                         Variant<"Reveal2q", Reveal2qStateMessage>,       // 3
                                         Variant<"Reveal", PrimeRevealStateMessage>> {};  // 4

}  // namespace protocols
