// Node identities: Ed25519 key pairs and their libp2p protobuf encodings.
//
// The encodings are the libp2p ones: a `PublicKey` / `PrivateKey` protobuf message with the key type
// and the key bytes. Only Ed25519 keys are supported; other key types are refused with an error that
// names the type. A `Keypair` keeps its secret in wiped memory and has no text form. Keys are plain
// values, safe to copy and to share read-only between threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/secret_bytes.hpp"
#include "p2p/error.hpp"

namespace p2p::identity {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSignatureSize = 64;

class PublicKey {
 public:
  explicit PublicKey(std::array<std::uint8_t, kPublicKeySize> bytes) : bytes_(bytes) {}

  // Decodes a protobuf `PublicKey`; refuses key types other than Ed25519 and malformed messages.
  static Result<PublicKey> from_protobuf_encoding(std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> to_protobuf_encoding() const;

  const std::array<std::uint8_t, kPublicKeySize>& bytes() const { return bytes_; }
  bool verify(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature) const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;

 private:
  std::array<std::uint8_t, kPublicKeySize> bytes_;
};

class Keypair {
 public:
  // A fresh key pair from the operating system's randomness.
  static Keypair generate();
  // The key pair whose Ed25519 secret key (seed) is these 32 bytes.
  static Keypair from_secret(std::span<const std::uint8_t, 32> secret);
  // The same two, failing (Handshake) when the crypto library cannot be initialised instead of
  // making a key without it; code that can report an error uses these.
  static Result<Keypair> try_generate();
  static Result<Keypair> try_from_secret(std::span<const std::uint8_t, 32> secret);
  // Decodes a protobuf `PrivateKey`: Ed25519 only, key bytes either the 32-byte secret followed by
  // the 32-byte public key (checked against the secret) or the 32-byte secret alone.
  static Result<Keypair> from_protobuf_encoding(std::span<const std::uint8_t> bytes);
  // The protobuf `PrivateKey` with the 64 key bytes (secret then public key).
  core::SecretBytes to_protobuf_encoding() const;

  const PublicKey& public_key() const { return public_; }
  std::array<std::uint8_t, kSignatureSize> sign(std::span<const std::uint8_t> message) const;

 private:
  Keypair(core::SecretBytes sk, PublicKey pk) : secret_(std::move(sk)), public_(pk) {}
  core::SecretBytes secret_;  // libsodium form: seed || public key
  PublicKey public_;
};

}  // namespace p2p::identity
