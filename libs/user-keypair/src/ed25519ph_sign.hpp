// Ed25519ph signing with the public key passed apart from the secret key: internal to this
// library, whose `UserKeypair` guarantees that the two halves match (a foreign public key would
// reveal the secret key). Tests of the primitive include it too.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "user_keypair/ed25519ph.hpp"

namespace user_keypair::ed25519ph::detail {

// Signs SHA-512(message) under `context`, with `public_key` as A, which must belong to
// `secret_key`. Refused when the context is longer than 255 bytes or the crypto library cannot be
// initialised.
std::expected<Signature, SignatureError> sign_with_public_key(std::span<const std::uint8_t, 32> secret_key,
                                                              std::span<const std::uint8_t, 32> public_key,
                                                              std::span<const std::uint8_t> message,
                                                              std::span<const std::uint8_t> context);

}  // namespace user_keypair::ed25519ph::detail
