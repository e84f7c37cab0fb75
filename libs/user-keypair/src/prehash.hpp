// PH of Ed25519ph: SHA-512 of the whole message, which signing reads once before anything else.
// Computed with OpenSSL's SHA-512, whose vectorised rounds digest large messages (the particles
// of a blob run to megabytes) about half as fast again as libsodium's portable ones; the digest is
// the same function of the bytes. Internal to this library.
#pragma once

#include <cstdint>
#include <span>

namespace user_keypair::ed25519ph::detail {

// Writes SHA-512(message) to `out`; false, with `out` zeroed, when the digest could not be made.
bool prehash(std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> out);

}  // namespace user_keypair::ed25519ph::detail
