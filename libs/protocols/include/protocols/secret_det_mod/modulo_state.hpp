// Messages of the modulo protocol with a secret divisor.
#pragma once

#include "protocols/div_int_secret/division_state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

struct ModuloIntegerSecretDivisorStateMessage
    : StateMessage<ModuloIntegerSecretDivisorStateMessage, "ModuloIntegerSecretDivisorStateMessage",
                   Variant<"DivisionSecret", DivisionIntegerSecretDivisorStateMessage>,  // 0
                   Variant<"Mult", MultStateMessage>> {};                                // 1

}  // namespace protocols
