// Message of the reveal protocol, over either kind of element:
//   RevealStateMessage<math::EncodedModularNumber>  the modular form (prime-field elements)
//   RevealStateMessage<std::uint8_t>                the byte form (one GF(2^8) element per byte)
// Both are a count followed by the elements; which one is expected is told by the enclosing
// variant, never by the bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "math/modular/encoding.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

template <class Element>
using RevealStateMessage = Newtype<"RevealStateMessage", std::vector<Element>>;

using PrimeRevealStateMessage = RevealStateMessage<math::EncodedModularNumber>;
using BinaryExtRevealStateMessage = RevealStateMessage<std::uint8_t>;

}  // namespace protocols
