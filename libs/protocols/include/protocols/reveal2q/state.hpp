// Message of the two-part reveal: a prime-field reveal followed by a GF(2^8) reveal, with nothing
// between them.
#pragma once

#include <utility>

#include "protocols/reveal/state.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

using Reveal2qStateMessage =
    Newtype<"Reveal2qStateMessage", std::pair<PrimeRevealStateMessage, BinaryExtRevealStateMessage>>;

}  // namespace protocols
