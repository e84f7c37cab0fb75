// Messages of the exponentiation protocol.
#pragma once

#include <cstdint>

#include "protocols/mult/state.hpp"
#include "protocols/ran2q/state.hpp"
#include "protocols/shamir/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct ExpStateMessage : StateMessage<ExpStateMessage, "ExpStateMessage",                    // variants in wire order
                                      Variant<"Ran2q", Ran2qStateMessage>,                   // 0
                                      Variant<"Shamir", ShamirStateMessage>,                 // 1
                                      Variant<"Mult", MultStateMessage, std::uint32_t>> {};  // 2

}  // namespace protocols
