// Levels of spans and events, from the most verbose to the most severe.
#pragma once

#include <optional>
#include <string_view>

namespace tracing {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);
// A level name in any case ("warn", "WARN"; "warning" too); nullopt for anything else.
std::optional<Level> parse_level(std::string_view text);

}  // namespace tracing
