#include "p2p/base58.hpp"

#include "core/base58.hpp"

namespace p2p::base58 {
namespace {
// 4096 characters of base58 hold at most this many bytes.
constexpr std::size_t kMaxDecoded = 3000;
}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return core::base58::encode(bytes); }

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (text.size() > 4096) return std::nullopt;
  auto bytes = core::base58::decode(text, kMaxDecoded);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace p2p::base58
