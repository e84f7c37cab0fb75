// A scripted peer's Yamux frames, written byte by byte from the wire layout (version, type, flags,
// stream id, length; all big-endian) rather than by the session under test.
#pragma once

#include <cstdint>
#include <vector>

namespace p2p::test::yamux_frames {

enum : std::uint8_t { kData = 0, kWindowUpdate = 1, kPing = 2, kGoAway = 3 };
enum : std::uint16_t { kSyn = 1, kAck = 2, kFin = 4, kRst = 8 };
inline constexpr std::size_t kHeaderSize = 12;

// One frame header on its own.
inline std::vector<std::uint8_t> header(std::uint8_t type, std::uint16_t flags, std::uint32_t id,
                                        std::uint32_t length) {
  return {0,
          type,
          static_cast<std::uint8_t>(flags >> 8),
          static_cast<std::uint8_t>(flags),
          static_cast<std::uint8_t>(id >> 24),
          static_cast<std::uint8_t>(id >> 16),
          static_cast<std::uint8_t>(id >> 8),
          static_cast<std::uint8_t>(id),
          static_cast<std::uint8_t>(length >> 24),
          static_cast<std::uint8_t>(length >> 16),
          static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length)};
}

// Appends one frame header to `out`.
inline void put_header(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t flags, std::uint32_t id,
                       std::uint32_t length) {
  const auto h = header(type, flags, id, length);
  out.insert(out.end(), h.begin(), h.end());
}

}  // namespace p2p::test::yamux_frames
