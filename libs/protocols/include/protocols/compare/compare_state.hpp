// Messages of the comparison protocol (the execution machine's less-than).
#pragma once

#include "protocols/pub_mult/state.hpp"
#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

// Wraps the messages of the comparison's steps, told apart by position in wire order. PubMult and
// PubInnerProduct share one payload type, so only their indices, 1 and 2, separate them.
struct CompareStateMessage : StateMessage<CompareStateMessage, "CompareStateMessage",
                                          Variant<"MaskedComparandsReveal", PrimeRevealStateMessage>,  // 0
                                          Variant<"PubMult", PubMultStateMessage>,                     // 1
                                          Variant<"PubInnerProduct", PubMultStateMessage>> {};         // 2

}  // namespace protocols
