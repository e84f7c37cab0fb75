#include "whole_request.hpp"

#include <vector>

#include "p2p/varint.hpp"

namespace p2p::detail {
namespace {
// Only small openings are looked at: a larger request is answered at once, as before.
constexpr std::size_t kLookAhead = 8192;
}  // namespace

std::optional<multistream::Opening> whole_request_opening(const yamux::Stream& s) {
  if (!s.remote_closed() || s.buffered() == 0 || s.buffered() > kLookAhead) return std::nullopt;
  std::vector<std::uint8_t> bytes(s.buffered());
  bytes.resize(s.peek(bytes));
  auto opening = multistream::parse_opening(bytes);
  if (!opening) return std::nullopt;
  const auto rest = std::span<const std::uint8_t>(bytes).subspan(opening->size);
  varint::Decoded len{};
  if (varint::decode(rest, len) != varint::Step::Done || rest.size() - len.length != len.value) return std::nullopt;
  return opening;
}

}  // namespace p2p::detail
