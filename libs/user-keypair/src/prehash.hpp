// PH of Ed25519ph on the signing side: SHA-512 of the whole message, read once before anything
// else. Computed with OpenSSL's SHA-512 rounds, whose vectorised forms digest large messages (the
// particles of a blob run to megabytes) in about two thirds of the time of libsodium's portable
// ones; the digest is the same function of the bytes. Internal to this library.
#pragma once

#include <cstdint>
#include <span>

namespace user_keypair::ed25519ph::detail {

// Writes SHA-512(message) to `out`.
void prehash(std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> out);

}  // namespace user_keypair::ed25519ph::detail
