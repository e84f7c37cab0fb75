// The debug text of a leaf payload in generic code: "<hidden>" for a field element (a modular
// number is a share, a particle, a factor or a recovered secret wherever it stands in a value
// tree, so its own `debug()`, which shows the number, is never called here); the payload's own
// `debug()` when it has one; "true"/"false" for a boolean, the byte count for a byte vector,
// "<value>" otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace basic_types {

template <class P>
std::string payload_debug(const P& p) {
  if constexpr (requires {
                  p.representation();
                  p.into_value();
                }) {
    return "<hidden>";
  } else if constexpr (requires { p.debug(); }) {
    return p.debug();
  } else if constexpr (std::is_same_v<P, bool>) {
    return p ? "true" : "false";
  } else if constexpr (std::is_same_v<P, std::vector<std::uint8_t>>) {
    return "<" + std::to_string(p.size()) + " bytes>";
  } else {
    return "<value>";
  }
}

}  // namespace basic_types
