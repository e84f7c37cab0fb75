// Length-prefixed messages on a stream, as Identify, Kademlia and circuit relay send their protobufs:
// an unsigned varint length, then the body, several messages one after another on one stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "p2p/byte_stream.hpp"

namespace p2p::framing {

// Reads one message of at most `limit` bytes; the length is refused from the prefix alone, before
// any body byte is read or any memory is reserved for it. A stream that ends before the first byte
// yields EndOfFile.
Task<Result<std::vector<std::uint8_t>>> read_message(ByteStream& s, std::size_t limit);

// Writes the prefix and the body in one write; the stream stays open.
Task<Result<void>> write_message(ByteStream& s, std::span<const std::uint8_t> body);

}  // namespace p2p::framing
