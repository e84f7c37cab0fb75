// Reads a contract description from the compiler's JSON ABI (the array of function, event, error,
// constructor, receive and fallback entries).
#pragma once

#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "eth/abi/description.hpp"

namespace eth::abi {

std::expected<Description, AbiError> description_from_json(const nlohmann::json& abi);
std::expected<Description, AbiError> description_from_json_text(std::string_view text);

}  // namespace eth::abi
