/*
 * Builds and checks peer ids, held as raw multihash bytes: a code, a length, then the digest. Ids
 * made from a key embed the encoded key itself, so public_key can read it back out. Bytes from
 * outside are checked in from_bytes, where the base58 path ends too.
 */
#include "p2p/peer_id.hpp"

#include <sodium.h>

#include "p2p/base58.hpp"
#include "p2p/varint.hpp"

namespace p2p {
namespace {
constexpr std::uint8_t kIdentity = 0x00;
constexpr std::uint8_t kSha256 = 0x12;
constexpr std::size_t kMaxInlineKey = 42;
}  // namespace

PeerId PeerId::from_public_key(const identity::PublicKey& key) {
  const auto encoded = key.to_protobuf_encoding();
  std::vector<std::uint8_t> mh{kIdentity, static_cast<std::uint8_t>(encoded.size())};
  mh.insert(mh.end(), encoded.begin(), encoded.end());
  return PeerId(std::move(mh));
}

Result<PeerId> PeerId::from_bytes(std::span<const std::uint8_t> bytes) {
  varint::Decoded code{}, len{};
  if (varint::decode(bytes, code) != varint::Step::Done)
    return fail(ErrorKind::InvalidData, "peer id is not a multihash");
  const auto rest = bytes.subspan(code.length);
  if (varint::decode(rest, len) != varint::Step::Done)
    return fail(ErrorKind::InvalidData, "peer id is not a multihash");
  // Both missing and surplus bytes fail here. For 38 bytes starting 00 24, the code takes one
  // byte, rest holds 37, and 37 - 1 = 36 = 0x24 passes.
  if (len.value != rest.size() - len.length)
    return fail(ErrorKind::InvalidData, "peer id multihash length does not match its digest");
  if (code.value == kIdentity) {
    if (len.value > kMaxInlineKey) return fail(ErrorKind::InvalidData, "identity multihash longer than 42 bytes");
  } else if (code.value == kSha256) {
    if (len.value != 32) return fail(ErrorKind::InvalidData, "SHA-256 multihash must hold 32 bytes");
  } else {
    return fail(ErrorKind::InvalidData, "peer id uses an unsupported multihash code " + std::to_string(code.value));
  }
  return PeerId(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

Result<PeerId> PeerId::from_base58(std::string_view text) {
  auto bytes = base58::decode(text);
  if (!bytes) return fail(ErrorKind::InvalidData, "peer id is not base58 text: '" + std::string(text) + "'");
  return from_bytes(*bytes);
}

PeerId PeerId::random() { return from_public_key(identity::Keypair::generate().public_key()); }

std::string PeerId::to_base58() const { return base58::encode(bytes_); }

std::optional<identity::PublicKey> PeerId::public_key() const {
  // A SHA-256 id holds only a hash, from which no key can be recovered. The size test keeps
  // subspan(2) in range; the 2 skips one byte of code and one of length.
  if (bytes_.size() < 2 || bytes_[0] != kIdentity) return std::nullopt;
  auto key = identity::PublicKey::from_protobuf_encoding(std::span(bytes_).subspan(2));
  if (!key) return std::nullopt;
  return *key;
}

}  // namespace p2p
