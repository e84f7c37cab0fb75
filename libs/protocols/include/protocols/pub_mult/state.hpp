// Message of the multiplication protocol with a public result.
#pragma once

#include <vector>

#include "math/modular/encoding.hpp"
#include "protocols/state_message.hpp"

namespace protocols {

using PubMultStateMessage = Newtype<"PubMultStateMessage", std::vector<math::EncodedModularNumber>>;

}  // namespace protocols
