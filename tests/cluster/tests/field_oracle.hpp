// Arithmetic written here, apart from the library, to check what the nodes hand out: residues
// modulo a 64-bit prime, GF(2^8) with the polynomial 0x11d, and interpolation at 0 over both
// fields of a ring tuple.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "math/modular/modulos.hpp"

namespace test_cluster::test::oracle {

using u128 = unsigned __int128;

inline std::uint64_t le64(std::span<const std::uint8_t> b) {
  std::uint64_t v = 0;
  for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
  return v;
}
template <class Prime>
std::uint64_t modulus() {
  return le64(Prime::modulus.to_le_bytes());
}
inline std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return static_cast<std::uint64_t>(u128(a) * b % m);
}
// The moduli are above 2^63: sums of residues need the wider type.
inline std::uint64_t addmod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
  return static_cast<std::uint64_t>((u128(a) + b) % m);
}
inline std::uint64_t powmod(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
  std::uint64_t r = 1;
  for (; e; e >>= 1, a = mulmod(a, a, m))
    if (e & 1) r = mulmod(r, a, m);
  return r;
}
inline std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; ++i) {
    if (b >> i & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  return static_cast<std::uint8_t>(r);
}
inline std::uint8_t gf_inv(std::uint8_t a) {
  for (unsigned c = 1; c < 256; ++c)
    if (gf_mul(a, static_cast<std::uint8_t>(c)) == 1) return static_cast<std::uint8_t>(c);
  return 0;
}

// The value at 0 of the polynomial through the points (x, y), modulo the prime m.
inline std::uint64_t lagrange(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pts, std::uint64_t m) {
  std::uint64_t out = 0;
  for (const auto& [xi, yi] : pts) {
    std::uint64_t num = 1, den = 1;
    for (const auto& [xj, yj] : pts) {
      if (xj == xi) continue;
      num = mulmod(num, xj, m);
      den = mulmod(den, addmod(xj, m - xi, m), m);
    }
    out = addmod(out, mulmod(yi % m, mulmod(num, powmod(den, m - 2, m), m), m), m);
  }
  return out;
}

// Both fields of the ring tuples at the abscissas, at 0: (x modulo p, b in GF(2^8)).
inline std::pair<std::uint64_t, std::uint8_t> interpolate(
    const std::vector<std::pair<std::uint64_t, math::EncodedRingTuple>>& pts, std::uint64_t p) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> prime_pts;
  std::uint8_t b = 0;
  for (const auto& [xi, ti] : pts) {
    prime_pts.emplace_back(xi, le64(ti.prime_element.value));
    std::uint8_t num = 1, den = 1;
    for (const auto& [xj, tj] : pts) {
      if (xj == xi) continue;
      num = gf_mul(num, static_cast<std::uint8_t>(xj));
      den = gf_mul(den, static_cast<std::uint8_t>(xj ^ xi));
    }
    b ^= gf_mul(ti.binary_ext_element, gf_mul(num, gf_inv(den)));
  }
  return {lagrange(prime_pts, p), b};
}

}  // namespace test_cluster::test::oracle
