// Message of the random-element protocol, over either kind of element:
//   RanStateMessage<math::EncodedModularNumber>  the modular form (prime-field elements)
//   RanStateMessage<std::uint8_t>                the byte form (one GF(2^8) element per byte)
// Only `BinaryExtRan` of Ran2qStateMessage carries the byte form.
#pragma once

#include <cstdint>
#include <vector>

#include "math/modular/encoding.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

template <class Element>
using RanStateMessage = Newtype<"RanStateMessage", std::vector<Element>>;

using PrimeRanStateMessage = RanStateMessage<math::EncodedModularNumber>;
using BinaryExtRanStateMessage = RanStateMessage<std::uint8_t>;

}  // namespace protocols
