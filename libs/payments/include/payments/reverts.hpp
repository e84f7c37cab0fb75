// Naming a contract's custom error from the failure text of a rejected call.
//
// `known_reverts()` maps the revert code of each custom error the booking can meet ("0x" and the
// first eight lower-case hexadecimal digits of the Keccak-256 digest of its signature) to its
// signature ("PriceNotSet()"). It is built once per process and read without locks afterwards.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "eth/errors.hpp"

namespace payments {

const std::unordered_map<std::string, std::string>& known_reverts();

// The revert code sits between the opening phrase `data: Some(String("` and the first closing
// phrase `"))` after it. A text without both phrases is its own reason; a code that is not in the
// table gives "unknown error code:" followed by the code. Never fails.
std::string revert_reason(std::string_view failure_text);

// The failure text of a rejected chain call in the form `revert_reason` reads: the error's
// display text, followed by the node's revert data between the two phrases when it has any.
std::string revert_failure_text(const eth::ChainError& error);

}  // namespace payments
