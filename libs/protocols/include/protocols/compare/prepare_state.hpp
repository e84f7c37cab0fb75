// Messages of the preprocessing of comparison.
#pragma once

#include "protocols/mult/state.hpp"
#include "protocols/ran/state.hpp"
#include "protocols/ran_bitwise/bitwise_state.hpp"
#include "protocols/ran_bitwise/quaternary_state.hpp"
#include "protocols/state_message.hpp"
#include "protocols/unbounded_mult/prefix_state.hpp"

namespace protocols {

// Wraps the messages of the sub-protocols used in preparing comparisons, one variant for each
// step. The position in the list is the wire order, so inserting or swapping entries changes the
// encoding. CompareLeastBitMult and CompareMostBitMult both carry MultStateMessage and differ only
// by index, 2 against 3.
struct PrepCompareStateMessage : StateMessage<PrepCompareStateMessage, "PrepCompareStateMessage",
                                              Variant<"RanBitwise", RanBitwiseStateMessage>,          // 0
                                              Variant<"RanQuaternary", RanQuaternaryStateMessage>,    // 1
                                              Variant<"CompareLeastBitMult", MultStateMessage>,       // 2
                                              Variant<"CompareMostBitMult", MultStateMessage>,        // 3
                                              Variant<"PrepPrefixMult", PrepPrefixMultStateMessage>,  // 4
                                              Variant<"RanZero", PrimeRanStateMessage>> {};           // 5

}  // namespace protocols
