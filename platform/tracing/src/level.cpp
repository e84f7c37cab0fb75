/*
 * Turns a Level into its upper-case name and parses text back into a Level in any letter case, so
 * each name that level_name gives parses back to the same level.
 */
#include "tracing/level.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace tracing {

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for negative values, so the lambda takes unsigned char to keep bytes
  // above 0x7f in range.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

}  // namespace tracing
