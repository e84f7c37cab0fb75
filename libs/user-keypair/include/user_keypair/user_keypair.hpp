// The user's Ed25519 key pair, which identifies the user towards the network and signs the
// client's authenticated messages (Ed25519ph with a context).
//
// A `UserKeypair` is a shared handle to one immutable key pair: copies share it (atomic reference
// count), and any number of threads may call `public_key` and `sign` at once. The 32 secret-key
// bytes are wiped when the last handle goes; the expanded secret that signing derives is wiped
// after every signature. No text form shows the secret key.
//
// Key texts: base58 of 64 bytes, the secret key then the public key. Every constructor derives the
// public key from the secret key; a text or file whose public half is not the public key of its
// secret half is refused (signing with a foreign public key would reveal the secret key). Texts
// are used exactly as given: no trimming, so a trailing line end fails.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "user_keypair/ed25519ph.hpp"

namespace user_keypair {

class UserKeypairError {
 public:
  enum Kind : std::uint8_t { Deserialize = 0, ReadFile = 1, FromSeed = 2 };

  static UserKeypairError deserialize() { return UserKeypairError(Deserialize, {}); }
  static UserKeypairError read_file(std::string cause) { return UserKeypairError(ReadFile, std::move(cause)); }
  static UserKeypairError from_seed(std::string cause) { return UserKeypairError(FromSeed, std::move(cause)); }

  Kind kind() const noexcept { return kind_; }
  // The I/O failure's text for `ReadFile`; for `FromSeed` why no key could be made from the seed
  // (the crypto library or the random source could not be initialised); empty otherwise.
  const std::string& cause() const noexcept { return cause_; }

  // "error while deserializing the keypair", "error reading file: <cause>",
  // "error creating key from seed: <cause>".
  std::string display() const;
  std::string debug() const;

  friend bool operator==(const UserKeypairError&, const UserKeypairError&) = default;

 private:
  UserKeypairError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}
  Kind kind_;
  std::string cause_;
};

class UserKeypair {
 public:
  // Files longer than this cannot hold a key text; they are refused without being read further.
  static constexpr std::size_t max_file_size = 64 * 1024;

  // A new key pair from the operating system's random source. `FromSeed` when the crypto library
  // (and with it the random source) cannot be initialised: no key is ever made of zeros.
  static std::expected<UserKeypair, UserKeypairError> generate();
  // The key pair of a seed text: the secret key is the first 32 bytes of the ChaCha20 keystream
  // (RFC 8439, zero nonce, counter 0) keyed with SHA-256 of the text's bytes. `FromSeed` when the
  // crypto library cannot be initialised.
  static std::expected<UserKeypair, UserKeypairError> from_seed(std::string_view seed);
  // From the base58 text of the 64-byte pair; `Deserialize` for anything else, `FromSeed` when the
  // crypto library cannot be initialised.
  static std::expected<UserKeypair, UserKeypairError> from_base58(std::string_view text);
  // From a file holding exactly such a text (UTF-8); `ReadFile` when it cannot be read,
  // `Deserialize` when its text is not a key pair.
  static std::expected<UserKeypair, UserKeypairError> from_file(std::string_view path);

  const ed25519ph::PublicKey& public_key() const noexcept;

  // Ed25519ph over `message` with `context` (at most 255 bytes).
  std::expected<ed25519ph::Signature, ed25519ph::SignatureError> sign(std::span<const std::uint8_t> message,
                                                                      std::span<const std::uint8_t> context) const;

  // "UserKeypair { public_key: <base58> }".
  std::string debug() const;

 private:
  struct Keys;
  explicit UserKeypair(std::shared_ptr<const Keys> keys) : keys_(std::move(keys)) {}
  static std::expected<UserKeypair, UserKeypairError> from_secret(std::span<const std::uint8_t, 32> secret);

  std::shared_ptr<const Keys> keys_;
};

}  // namespace user_keypair
