// Helpers for the structured debug texts of values and errors.
#pragma once

#include <string>
#include <string_view>

namespace basic_types {

// The text in double quotes with `"` and `\` escaped, line feed, carriage return, tab and NUL as
// \n, \r, \t, \0, and the other control characters as \u{..} in lower-case hexadecimal.
std::string debug_quoted(std::string_view text);

}  // namespace basic_types
