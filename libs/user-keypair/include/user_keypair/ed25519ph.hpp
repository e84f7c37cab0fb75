// Ed25519ph with a context (pre-hashed Ed25519 of RFC 8032: dom2 prefix with the pre-hash flag 1
// and the context, PH = SHA-512), built on libsodium's scalar, point and hash primitives.
//
// Signing is deterministic. Verification is strict: it refuses a signature whose S is not below
// the group order, R or a public key that is not a canonical encoding of a point of the prime-order
// subgroup (small-order points included), and a context longer than 255 bytes.
//
// Every function is stateless and may run on any thread. Secret inputs are only read; the
// expanded secret (scalar and nonce prefix) is wiped before returning. A crypto library that
// cannot be initialised gives an error value (or a refused signature), never a key of zeros.
//
// Signing is not offered here: it needs the public key that belongs to the secret key, and a
// foreign one would reveal the secret key. `UserKeypair::sign` signs with a pair whose halves are
// known to match.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace user_keypair::ed25519ph {

inline constexpr std::size_t max_context_size = 255;

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// The failure of the signature primitive; its text never holds key material.
struct SignatureError {
  std::string reason;
  std::string display() const { return "signature error: " + reason; }
  std::string debug() const { return "SignatureError(" + reason + ")"; }
  friend bool operator==(const SignatureError&, const SignatureError&) = default;
};

// The public key of a 32-byte secret key (RFC 8032 key generation); an error when the crypto
// library cannot be initialised.
std::expected<PublicKey, SignatureError> public_key_of(std::span<const std::uint8_t, 32> secret_key);

// What a verification found: a valid signature, a public key that is no canonical encoding of a
// point of the prime-order subgroup, or a signature that does not verify under the key. The key is
// checked once, by the scalar multiplication that uses it; R costs no check of its own.
enum class Verdict { Valid, BadKey, BadSignature };
Verdict check(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> context, std::span<const std::uint8_t, 64> signature);

// One signature of a batch: what `check` takes.
struct Signed {
  std::span<const std::uint8_t, 32> public_key;
  std::span<const std::uint8_t> message;
  std::span<const std::uint8_t> context;
  std::span<const std::uint8_t, 64> signature;
};
// The verdict of `check` on each of `batch`, into `verdicts` (as long as `batch`): for every
// signature exactly what `check` finds for it alone, with the work shared where it can be (one
// field inversion for the batch; a signature equal in every byte to one before it in the batch
// takes that one's verdict).
void check_all(std::span<const Signed> batch, std::span<Verdict> verdicts);

// Whether `check` finds the signature valid.
bool verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> context, std::span<const std::uint8_t, 64> signature);

}  // namespace user_keypair::ed25519ph
