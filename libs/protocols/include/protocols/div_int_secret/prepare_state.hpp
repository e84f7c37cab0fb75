// Messages of the preprocessing of integer division by a secret divisor.
#pragma once

#include "protocols/compare/prepare_state.hpp"
#include "protocols/pub_det_mod2m/prepare_state.hpp"
#include "protocols/state_message.hpp"
#include "protocols/truncpr/prepare_state.hpp"

namespace protocols {

struct PrepDivisionIntegerSecretStateMessage
    : StateMessage<PrepDivisionIntegerSecretStateMessage, "PrepDivisionIntegerSecretStateMessage",
                   Variant<"PrepCompare", PrepCompareStateMessage>,     // 0
                   Variant<"PrepTruncPr", PrepTruncPrStateMessage>,     // 1
                   Variant<"PrepTrunc", PrepModulo2mStateMessage>> {};  // 2

}  // namespace protocols
