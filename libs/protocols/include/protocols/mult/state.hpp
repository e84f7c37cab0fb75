// Message of the multiplication protocol: the shares a party sends for one round.
#pragma once

#include <vector>

#include "math/modular/encoding.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

using MultStateMessage = Newtype<"MultStateMessage", std::vector<math::EncodedModularNumber>>;

}  // namespace protocols
