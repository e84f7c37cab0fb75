// Variable-time Edwards25519 arithmetic for verifying signatures. Everything it handles is public
// (a public key, a signature, the hashes of signed bytes), so its time may depend on its inputs;
// nothing secret may ever pass through it. Signing stays on libsodium's constant-time primitives.
//
// What it computes is exactly what the strict check needs: whether 32 bytes are the canonical
// encoding of a point of the prime-order subgroup other than the identity, and the canonical
// encoding of [s]B - [k]A for two scalars, in one double-scalar multiplication.
//
// Threads: stateless but for a small per-thread table of the keys checked last (a key is checked
// once per thread, not per signature); any thread may call at any time.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace user_keypair::ed25519ph::detail {

// A checked public key, ready to be multiplied (its negated odd multiples). Opaque.
struct CheckedKey;

// The key of `encoded`, or nullptr when those bytes are no canonical encoding of a curve point,
// or the point is the identity or lies outside the prime-order subgroup (small orders included).
// The pointer stays valid until this thread's next call.
const CheckedKey* checked_key(std::span<const std::uint8_t, 32> encoded);

// The canonical encoding of [s]B - [k]A, where A is `key`, B the base point, and `s`, `k` are
// little-endian scalars below 2^253.
std::array<std::uint8_t, 32> base_minus_key(const std::uint8_t s[32], const std::uint8_t k[32], const CheckedKey& key);

// [s]B - [k]A as `base_minus_key` finds it, before its encoding: projective coordinates X, Y, Z
// (five limbs each). Opaque but for `encode_all`.
struct ProjectivePoint {
  std::array<std::uint64_t, 15> limbs;
};
ProjectivePoint base_minus_key_point(const std::uint8_t s[32], const std::uint8_t k[32], const CheckedKey& key);

// The canonical encodings of `points` into `out` (as long), exactly those `base_minus_key` gives,
// with one field inversion for all of them instead of one each.
void encode_all(std::span<const ProjectivePoint> points, std::span<std::array<std::uint8_t, 32>> out);

}  // namespace user_keypair::ed25519ph::detail
