/*
 * Carries whole messages over a byte stream, each as a varint length followed by that many bytes.
 */
#include "p2p/framing.hpp"

#include <string>

namespace p2p::framing {

Task<Result<std::vector<std::uint8_t>>> read_message(ByteStream& s, std::size_t limit) {
  bool eof = false;
  auto len = co_await read_varint(s, &eof);
  if (!len) co_return std::unexpected(len.error());
  // An end before the message is told by the flag, not by an error in len, so it is checked before
  // the length is used.
  if (eof) co_return fail(ErrorKind::EndOfFile, "stream ended before a message");
  if (*len > limit)
    co_return fail(ErrorKind::InvalidData,
                   "message of " + std::to_string(*len) + " bytes exceeds the limit of " + std::to_string(limit));
  // Allocated only after the limit check, since the peer chooses the length.
  std::vector<std::uint8_t> body(static_cast<std::size_t>(*len));
  if (auto r = co_await read_exact(s, body); !r) co_return std::unexpected(r.error());
  co_return body;
}

Task<Result<void>> write_message(ByteStream& s, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> frame;
  frame.reserve(varint::kMaxBytes + body.size());
  varint::append(frame, body.size());
  frame.insert(frame.end(), body.begin(), body.end());
  co_return co_await s.write(frame);
}

}  // namespace p2p::framing
