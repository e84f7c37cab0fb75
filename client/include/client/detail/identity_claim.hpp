// One live client per peer identity in a process: two clients built from one node key would share
// one peer identifier and take each other's answers. A client claims its identity at construction
// and gives it back once its tasks have ended.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "actask/error.hpp"

namespace corvane_client::detail {

// Held while the identity is in use; releasing the last copy gives it back.
using IdentityClaim = std::shared_ptr<const void>;

// The claim on `peer` (the encoded peer identifier), or "another client of this process uses the
// same node key" while a client built from the same key lives.
std::expected<IdentityClaim, actask::GeneralError> claim_identity(std::vector<std::uint8_t> peer);

}  // namespace corvane_client::detail
