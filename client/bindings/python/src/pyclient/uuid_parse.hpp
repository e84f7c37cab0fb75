// Identifiers from Python texts: any standard form of a UUID (hyphenated, 32 plain hexadecimal
// digits, braced, or with the "urn:uuid:" prefix; digits of either case). The error describes the
// fault in the text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cvm_runtime/uuid.hpp"

namespace py_corvane_client::pyclient {

std::expected<cvm_runtime::Uuid, std::string> parse_uuid(std::string_view text);

}  // namespace py_corvane_client::pyclient
