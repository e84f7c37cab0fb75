/*
 * Converts Ed25519 keys to and from the protobuf encoding and wraps libsodium for key creation,
 * signing and verifying. A keypair is derived from a 32-byte seed in from_secret, whether the seed
 * is random, given by the caller or read from an encoded private key. The try_ variants first
 * check that libsodium has started and turn a failure into an error, and decoding a private key
 * goes through them too.
 */
#include "p2p/identity.hpp"

#include <sodium.h>

#include <cstring>

#include "keys.pb.h"
#include "protobuf_log.hpp"

namespace p2p::identity {
namespace {

const char* key_type_name(int type) {
  switch (type) {
    case pb::RSA:
      return "RSA";
    case pb::Ed25519:
      return "Ed25519";
    case pb::Secp256k1:
      return "Secp256k1";
    case pb::ECDSA:
      return "ECDSA";
  }
  return "unknown";
}

// sodium_init returns 0 the first time and 1 when already initialised, so both count as ready. The
// static runs it once and keeps the outcome for later calls.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Removes the decoded key bytes from protobuf's string before it is released.
struct WipeOnExit {
  std::string* s;
  ~WipeOnExit() {
    if (!s->empty()) sodium_memzero(s->data(), s->size());
  }
};

}  // namespace

Result<PublicKey> PublicKey::from_protobuf_encoding(std::span<const std::uint8_t> bytes) {
  pb::PublicKey msg;
  ::p2p::detail::route_protobuf_log();
  if (!msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "public key is not a valid protobuf PublicKey");
  // The type is checked before the length, so another kind of key is reported as unsupported
  // rather than as having a wrong size.
  if (msg.type() != pb::Ed25519)
    return fail(ErrorKind::InvalidData, std::string("unsupported key type ") + key_type_name(msg.type()));
  if (msg.data().size() != kPublicKeySize)
    return fail(ErrorKind::InvalidData,
                "Ed25519 public key must be 32 bytes, got " + std::to_string(msg.data().size()));
  std::array<std::uint8_t, kPublicKeySize> raw;
  std::memcpy(raw.data(), msg.data().data(), raw.size());
  return PublicKey(raw);
}

std::vector<std::uint8_t> PublicKey::to_protobuf_encoding() const {
  // Two fields in field order: the encoding is deterministic and is what peer ids hash.
  std::vector<std::uint8_t> out(4 + kPublicKeySize);
  // Tag of field 1, the type, with value 1, then tag of field 2, the data, with its length 0x20 =
  // 32. The result is 36 bytes.
  out[0] = 0x08;
  out[1] = 0x01;
  out[2] = 0x12;
  out[3] = 0x20;
  std::memcpy(out.data() + 4, bytes_.data(), kPublicKeySize);
  return out;
}

bool PublicKey::verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const {
  if (!sodium_ready() || signature.size() != kSignatureSize) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), bytes_.data()) == 0;
}

Keypair Keypair::generate() {
  std::array<std::uint8_t, 32> seed;
  // Initialises libsodium before the random generator is used. The result is not looked at here;
  // try_generate tests it beforehand.
  sodium_ready();
  randombytes_buf(seed.data(), seed.size());
  Keypair kp = from_secret(seed);
  sodium_memzero(seed.data(), seed.size());
  return kp;
}

Keypair Keypair::from_secret(std::span<const std::uint8_t, 32> secret) {
  sodium_ready();
  // libsodium's 64-byte secret key is the seed followed by the public key, which
  // to_protobuf_encoding relies on.
  core::SecretBytes sk(crypto_sign_SECRETKEYBYTES);
  std::array<std::uint8_t, kPublicKeySize> pk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), secret.data());
  return Keypair(std::move(sk), PublicKey(pk));
}

Result<Keypair> Keypair::try_generate() {
  if (!sodium_ready()) return fail(ErrorKind::Handshake, "the crypto library could not be initialised");
  return generate();
}

Result<Keypair> Keypair::try_from_secret(std::span<const std::uint8_t, 32> secret) {
  if (!sodium_ready()) return fail(ErrorKind::Handshake, "the crypto library could not be initialised");
  return from_secret(secret);
}

Result<Keypair> Keypair::from_protobuf_encoding(std::span<const std::uint8_t> bytes) {
  pb::PrivateKey msg;
  // Declared after msg and so destroyed before it, which clears the key bytes on the error returns
  // as well.
  WipeOnExit wipe{msg.mutable_data()};
  ::p2p::detail::route_protobuf_log();
  if (!msg.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return fail(ErrorKind::InvalidData, "private key is not a valid protobuf PrivateKey");
  if (msg.type() != pb::Ed25519)
    return fail(ErrorKind::InvalidData, std::string("unsupported key type ") + key_type_name(msg.type()));
  const std::string& data = msg.data();
  // Two forms are accepted: the bare 32-byte seed, or 64 bytes of seed plus public key. The key is
  // derived from the first 32 bytes in both cases.
  if (data.size() != 64 && data.size() != 32)
    return fail(ErrorKind::InvalidData,
                "Ed25519 private key must be 32 or 64 bytes, got " + std::to_string(data.size()));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
  auto made = try_from_secret(std::span<const std::uint8_t, 32>(raw, 32));
  if (!made) return made;
  Keypair kp = std::move(*made);
  // In the 64-byte form the second half must equal the public key derived from the seed; a
  // mismatch is an error.
  if (data.size() == 64 && std::memcmp(raw + 32, kp.public_.bytes().data(), 32) != 0)
    return fail(ErrorKind::InvalidData, "Ed25519 private key does not match its public key");
  return kp;
}

core::SecretBytes Keypair::to_protobuf_encoding() const {
  core::SecretBytes out(4 + 64);
  // The same layout as the public key, but with length 0x40 = 64, giving 68 bytes that
  // from_protobuf_encoding reads back.
  const std::uint8_t head[4] = {0x08, 0x01, 0x12, 0x40};
  std::memcpy(out.data(), head, 4);
  std::memcpy(out.data() + 4, secret_.data(), 64);
  return out;
}

std::array<std::uint8_t, kSignatureSize> Keypair::sign(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, kSignatureSize> sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
  return sig;
}

}  // namespace p2p::identity
