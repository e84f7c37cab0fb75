#include "prehash.hpp"

// The low-level digest interface runs the rounds on a context of the caller's: no library context,
// no fetched digest and no per-thread state behind it, so nothing is set up on the thread that signs
// and nothing is left to release at exit. It is marked deprecated in favour of the fetched digests,
// which bring that state; the mark is taken off for this one include.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#undef OPENSSL_SUPPRESS_DEPRECATED

#include <sodium.h>

namespace user_keypair::ed25519ph::detail {

void prehash(std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> out) {
  SHA512_CTX context;
  // None of the three fails on a context of ours.
  SHA512_Init(&context);
  SHA512_Update(&context, message.data(), message.size());
  SHA512_Final(out.data(), &context);
  sodium_memzero(&context, sizeof context);
}

}  // namespace user_keypair::ed25519ph::detail
