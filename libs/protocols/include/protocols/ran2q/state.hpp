// Messages of the protocol that draws one random value over the prime field and one over GF(2^8).
#pragma once

#include "protocols/ran/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct Ran2qStateMessage : StateMessage<Ran2qStateMessage, "Ran2qStateMessage",     // variants in wire order
                                        Variant<"PrimeRan", PrimeRanStateMessage>,  // 0
                                        Variant<"BinaryExtRan", BinaryExtRanStateMessage>> {};  // 1

}  // namespace protocols
