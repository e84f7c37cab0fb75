// multistream-select 1.0: agreeing on the protocol that a connection or stream speaks next.
//
// Each message is a varint length, the text and a line feed; messages longer than 1024 bytes are
// refused. The dialer proposes one protocol and learns whether the listener accepts it; the listener
// answers "na" to protocols it does not know, at most 16 times before giving up.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "p2p/byte_stream.hpp"

namespace p2p::multistream {

inline constexpr std::string_view kHeader = "/multistream/1.0.0";

// Dialer side. Unsupported when the listener answers "na".
Task<Result<void>> select(ByteStream& s, std::string_view protocol);

// Dialer side without waiting, for one proposed protocol: `propose` appends the header and the
// proposal to `out`, which the caller sends in front of its first message; `read_answer` then reads
// the listener's two lines before the caller reads anything else. Unsupported when the listener
// answers "na": it has taken the bytes after the proposal for another proposal, so the stream is
// of no further use.
void propose(std::vector<std::uint8_t>& out, std::string_view protocol);
Task<Result<void>> read_answer(ByteStream& s, std::string_view protocol);

// Listener side, looking ahead without reading or waiting: when `bytes` begin with the header and
// one proposal (not "ls"), the proposed protocol and the bytes that the two messages take. `agree`
// appends the answer that accepts `protocol` (the header and the protocol), for a listener that
// sends it later.
struct Opening {
  std::string protocol;
  std::size_t size = 0;
};
std::optional<Opening> parse_opening(std::span<const std::uint8_t> bytes);
void agree(std::vector<std::uint8_t>& out, std::string_view protocol);

// Listener side: returns the protocol that was agreed on.
Task<Result<std::string>> accept(ByteStream& s, const std::function<bool(std::string_view)>& supported);

}  // namespace p2p::multistream
