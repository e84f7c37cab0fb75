// Message of the Shamir sharing protocol: the shares a party deals to another.
#pragma once

#include <vector>

#include "math/modular/encoding.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

using ShamirStateMessage = Newtype<"ShamirStateMessage", std::vector<math::EncodedModularNumber>>;

}  // namespace protocols
