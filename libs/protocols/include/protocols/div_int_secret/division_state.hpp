// Messages of integer division by a secret divisor.
#pragma once

#include <cstdint>

#include "protocols/compare/compare_state.hpp"
#include "protocols/mult/state.hpp"
#include "protocols/mult_trunc/state.hpp"
#include "protocols/pub_det_mod2m/modulo2m_state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

// Wraps the messages of each division step, with the position in the list as the wire order.
// Several steps reuse a payload type, as with CompareStateMessage at 0, 2 and 8, so a receiver
// needs the index to know the step. MultTrunc also carries a 32-bit number beside its message,
// while Divide sends the same message type without one.
struct DivisionIntegerSecretDivisorStateMessage
    : StateMessage<DivisionIntegerSecretDivisorStateMessage, "DivisionIntegerSecretDivisorStateMessage",
                   Variant<"SignCalculation", CompareStateMessage>,             // 0
                   Variant<"SignCorrection", MultStateMessage>,                 // 1
                   Variant<"ScaleCompare", CompareStateMessage>,                // 2
                   Variant<"ScaleMult", MultStateMessage>,                      // 3
                   Variant<"MultTrunc", MultTruncStateMessage, std::uint32_t>,  // 4
                   Variant<"Divide", MultTruncStateMessage>,                    // 5
                   Variant<"Trunc", Modulo2mStateMessage>,                      // 6
                   Variant<"Product", MultStateMessage>,                        // 7
                   Variant<"Correction", CompareStateMessage>,                  // 8
                   Variant<"FinalSign", MultStateMessage>> {};                  // 9

}  // namespace protocols
