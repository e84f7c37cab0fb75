// The level filter: which spans and events reach the layers.
//
// Directives are separated by commas: a level ("warn") sets the default, "target=level" sets the
// level of a target and of the targets under it ("p2p" covers "p2p::swarm"); the longest matching
// target wins. A directive that does not parse is ignored. With no valid directive the filter
// passes ERROR only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tracing/level.hpp"

namespace tracing {

// The environment variable that holds the filter directives.
inline constexpr const char* kFilterVariable = "COR_LOG";

class Filter {
 public:
  Filter() = default;  // ERROR only
  static Filter parse(std::string_view directives);
  // From the environment variable kFilterVariable; ERROR only when it is absent.
  static Filter from_env();

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through.
  Level most_verbose() const;

 private:
  Level default_ = Level::Error;
  std::vector<std::pair<std::string, Level>> targets_;  // longest first
};

}  // namespace tracing
