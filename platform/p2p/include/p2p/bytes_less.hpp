// The order of byte strings as map keys: std::less's order (byte by byte, a prefix first).
//
// Spelled out rather than left to std::less: through vector's <=>, g++ 12 cannot bound the length
// of the memcmp that the comparison ends in, and warns in every map keyed by bytes that the length
// may exceed any object (-Wstringop-overread, a false positive). Inlined from here, the comparison
// is the one place where that warning is silenced.
#pragma once

#include <cstdint>
#include <vector>

namespace p2p {

struct BytesLess {
  bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const noexcept {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    return a < b;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  }
};

}  // namespace p2p
