/*
 * Agrees with the other side of a stream on a protocol, by exchanging text messages that each
 * carry a length and end in a line feed. The dialing side sends the header and one protocol
 * through select, or uses propose and read_answer to send and read separately. The listening side
 * either runs accept on the stream, or handles bytes it already has with parse_opening and replies
 * with agree.
 */
#include "p2p/multistream.hpp"

namespace p2p::multistream {
namespace {
// Counts the line feed, so the text of a message that is read has at most 1023 bytes.
constexpr std::size_t kMaxMessage = 1024;
constexpr int kMaxAttempts = 16;

void append_message(std::vector<std::uint8_t>& out, std::string_view text) {
  // The length covers the line feed: "na" is sent as 3, 'n', 'a', '\n'.
  varint::append(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
}

Task<Result<std::string>> read_message(ByteStream& s) {
  bool eof = false;
  auto len = co_await read_varint(s, &eof);
  if (!len) co_return std::unexpected(len.error());
  if (eof) co_return fail(ErrorKind::EndOfFile, "stream closed during protocol negotiation");
  // Checked before the buffer is allocated, so a peer cannot make us reserve more than kMaxMessage
  // bytes. Refusing zero also makes text.back() below valid.
  if (*len == 0 || *len > kMaxMessage)
    co_return fail(ErrorKind::InvalidData, "negotiation message of " + std::to_string(*len) + " bytes");
  std::string text(static_cast<std::size_t>(*len), '\0');
  auto r = co_await read_exact(s, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  if (!r) co_return std::unexpected(r.error());
  if (text.back() != '\n') co_return fail(ErrorKind::InvalidData, "negotiation message without line feed");
  text.pop_back();
  co_return text;
}
}  // namespace

void propose(std::vector<std::uint8_t>& out, std::string_view protocol) {
  append_message(out, kHeader);
  append_message(out, protocol);
}

// Sends header and proposal in one write without first waiting for the peer's header, which saves
// a round trip. The protocol text is only viewed and has to outlive the coroutine.
Task<Result<void>> select(ByteStream& s, std::string_view protocol) {
  std::vector<std::uint8_t> out;
  propose(out, protocol);
  if (auto w = co_await s.write(out); !w) co_return std::unexpected(w.error());
  co_return co_await read_answer(s, protocol);
}

Task<Result<void>> read_answer(ByteStream& s, std::string_view protocol) {
  auto header = co_await read_message(s);
  if (!header) co_return std::unexpected(header.error());
  if (*header != kHeader) co_return fail(ErrorKind::InvalidData, "unexpected negotiation header '" + *header + "'");
  auto answer = co_await read_message(s);
  if (!answer) co_return std::unexpected(answer.error());
  // The peer accepts by repeating the name. A plain "na" is reported as Unsupported, apart from
  // malformed answers, so a caller can tell a refusal from a broken peer.
  if (*answer == protocol) co_return Result<void>{};
  if (*answer == "na") co_return fail(ErrorKind::Unsupported, std::string(protocol));
  co_return fail(ErrorKind::InvalidData, "unexpected negotiation answer '" + *answer + "'");
}

// Tries to read header and proposal from bytes at hand, without waiting for more. Input that is
// incomplete, malformed or asks for "ls" gives nullopt alike. On success the Opening also tells
// how many bytes the two messages took, so the caller knows where the data after them begins.
std::optional<Opening> parse_opening(std::span<const std::uint8_t> bytes) {
  // One message: its text without the line feed, and the bytes after it.
  auto message = [](std::span<const std::uint8_t>& in) -> std::optional<std::string_view> {
    varint::Decoded len{};
    // The order of the tests matters: the length fields mean something only once decode has
    // reported Done.
    if (varint::decode(in, len) != varint::Step::Done || len.value == 0 || len.value > kMaxMessage ||
        in.size() - len.length < len.value)
      return std::nullopt;
    const auto body = in.subspan(len.length, static_cast<std::size_t>(len.value));
    if (body.back() != '\n') return std::nullopt;
    in = in.subspan(len.length + body.size());
    return std::string_view(reinterpret_cast<const char*>(body.data()), body.size() - 1);
  };
  auto rest = bytes;
  auto header = message(rest);
  if (!header || *header != kHeader) return std::nullopt;
  auto proposal = message(rest);
  if (!proposal || *proposal == "ls") return std::nullopt;
  // The name is copied because the proposal is a view into the caller's bytes.
  return Opening{std::string(*proposal), bytes.size() - rest.size()};
}

// Gives the bytes that read_answer expects on the other side: the header, then the accepted name.
void agree(std::vector<std::uint8_t>& out, std::string_view protocol) {
  append_message(out, kHeader);
  append_message(out, protocol);
}

Task<Result<std::string>> accept(ByteStream& s, const std::function<bool(std::string_view)>& supported) {
  // The listener answers the dialer's header instead of speaking first: a dialer may not be reading
  // yet when its connection opens (a WebSocket client can drop a message that comes too early).
  auto header = co_await read_message(s);
  if (!header) co_return std::unexpected(header.error());
  if (*header != kHeader) co_return fail(ErrorKind::InvalidData, "unexpected negotiation header '" + *header + "'");
  std::vector<std::uint8_t> out;
  append_message(out, kHeader);
  if (auto w = co_await s.write(out); !w) co_return std::unexpected(w.error());
  // Refused proposals leave the stream open for another try, up to kMaxAttempts. An "ls" is
  // answered with "na" and uses up an attempt like any other.
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto proposal = co_await read_message(s);
    if (!proposal) co_return std::unexpected(proposal.error());
    out.clear();
    if (*proposal != "ls" && supported(*proposal)) {
      // The answer is written before returning, so the stream is ready for the chosen protocol
      // when the caller gets its name.
      append_message(out, *proposal);
      if (auto w = co_await s.write(out); !w) co_return std::unexpected(w.error());
      co_return *proposal;
    }
    append_message(out, "na");
    if (auto w = co_await s.write(out); !w) co_return std::unexpected(w.error());
  }
  co_return fail(ErrorKind::Unsupported, "no common protocol after " + std::to_string(kMaxAttempts) + " proposals");
}

}  // namespace p2p::multistream
