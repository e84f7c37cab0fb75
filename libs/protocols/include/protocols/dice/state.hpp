// Message of the dice protocol: exactly 32 raw bytes, with no count before them.
#pragma once

#include <array>
#include <cstdint>

#include "protocols/state_message.hpp"

namespace protocols {

using DiceStateMessage = Newtype<"DiceStateMessage", std::array<std::uint8_t, 32>>;

}  // namespace protocols
