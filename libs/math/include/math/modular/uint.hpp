// Fixed-width unsigned integers of 1, 2 or 4 64-bit limbs, limb 0 least significant.
//
// `Uint<L>` is a plain value without heap memory. The arithmetic helpers here (`add_carry`,
// `sub_borrow`, `ct_*`, `select`) run in a fixed number of steps whatever the values, so the
// modular arithmetic built on them does not branch on secret data. The byte conversions are
// little-endian. Ordinary comparison operators (`==`, `<`) are for public values such as abscissas;
// secret values use the `ct_` forms.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace math {

using u128_t = unsigned __int128;

template <std::size_t L>
struct Uint {
  static_assert(L >= 1 && L <= 8);
  static constexpr std::size_t limb_count = L;
  static constexpr std::size_t byte_count = 8 * L;

  std::array<std::uint64_t, L> limbs{};

  constexpr Uint() = default;
  constexpr explicit Uint(std::uint64_t low) { limbs[0] = low; }
  constexpr explicit Uint(const std::array<std::uint64_t, L>& l) : limbs(l) {}

  constexpr std::uint64_t operator[](std::size_t i) const { return limbs[i]; }
  constexpr std::uint64_t& operator[](std::size_t i) { return limbs[i]; }

  friend constexpr bool operator==(const Uint&, const Uint&) = default;
  // Unsigned order of the full-width values (variable time; public values only).
  friend constexpr std::strong_ordering operator<=>(const Uint& a, const Uint& b) {
    for (std::size_t i = L; i-- > 0;) {
      if (a.limbs[i] != b.limbs[i])
        return a.limbs[i] < b.limbs[i] ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
  }

  // Exactly 8·L bytes, least significant first.
  constexpr std::array<std::uint8_t, 8 * L> to_le_bytes() const {
    std::array<std::uint8_t, 8 * L> out{};
    for (std::size_t i = 0; i < L; ++i)
      for (std::size_t j = 0; j < 8; ++j) out[8 * i + j] = static_cast<std::uint8_t>(limbs[i] >> (8 * j));
    return out;
  }
  // Reads exactly 8·L little-endian bytes.
  static constexpr Uint from_le_bytes(std::span<const std::uint8_t, 8 * L> bytes) {
    Uint v;
    // On a little-endian machine the limbs are the bytes themselves: one load each (the byte loop
    // below compiles to eight).
    if constexpr (std::endian::native == std::endian::little) {
      if (!std::is_constant_evaluated()) {
        std::memcpy(v.limbs.data(), bytes.data(), 8 * L);
        return v;
      }
    }
    for (std::size_t i = 0; i < L; ++i)
      for (std::size_t j = 0; j < 8; ++j) v.limbs[i] |= std::uint64_t{bytes[8 * i + j]} << (8 * j);
    return v;
  }
  constexpr bool bit(std::size_t i) const { return (limbs[i / 64] >> (i % 64)) & 1; }
  constexpr bool is_zero() const {
    std::uint64_t acc = 0;
    for (auto l : limbs) acc |= l;
    return acc == 0;
  }
};

// The byte-to-limb conversion: a little-endian byte string of at most 8·L bytes (shorter strings
// are zero-extended; an empty string is zero). nullopt when the string is longer than 8·L bytes.
template <std::size_t L>
constexpr std::optional<Uint<L>> uint_from_le_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > 8 * L) return std::nullopt;
  Uint<L> v;
  for (std::size_t k = 0; k < bytes.size(); ++k) v.limbs[k / 8] |= std::uint64_t{bytes[k]} << (8 * (k % 8));
  return v;
}

// All-ones when `bit` is 1, zero when it is 0 (bit must be 0 or 1).
constexpr std::uint64_t mask_from_bit(std::uint64_t bit) { return std::uint64_t{0} - bit; }

// a + b; the carry out of the top limb is returned in `carry` (0 or 1).
template <std::size_t L>
constexpr Uint<L> add_carry(const Uint<L>& a, const Uint<L>& b, std::uint64_t& carry) {
  Uint<L> r;
  u128_t c = 0;
  for (std::size_t i = 0; i < L; ++i) {
    c += u128_t{a.limbs[i]} + b.limbs[i];
    r.limbs[i] = static_cast<std::uint64_t>(c);
    c >>= 64;
  }
  carry = static_cast<std::uint64_t>(c);
  return r;
}

// a − b modulo 2^(64·L); the borrow out of the top limb is returned in `borrow` (0 or 1).
template <std::size_t L>
constexpr Uint<L> sub_borrow(const Uint<L>& a, const Uint<L>& b, std::uint64_t& borrow) {
  Uint<L> r;
  std::uint64_t br = 0;
  for (std::size_t i = 0; i < L; ++i) {
    const u128_t d = u128_t{a.limbs[i]} - b.limbs[i] - br;
    r.limbs[i] = static_cast<std::uint64_t>(d);
    br = static_cast<std::uint64_t>(d >> 64) & 1;
  }
  borrow = br;
  return r;
}

// `mask` all-ones selects a, zero selects b.
template <std::size_t L>
constexpr Uint<L> select(std::uint64_t mask, const Uint<L>& a, const Uint<L>& b) {
  Uint<L> r;
  for (std::size_t i = 0; i < L; ++i) r.limbs[i] = b.limbs[i] ^ (mask & (a.limbs[i] ^ b.limbs[i]));
  return r;
}

// 1 when a == b, else 0; no early exit.
template <std::size_t L>
constexpr std::uint64_t ct_eq(const Uint<L>& a, const Uint<L>& b) {
  std::uint64_t acc = 0;
  for (std::size_t i = 0; i < L; ++i) acc |= a.limbs[i] ^ b.limbs[i];
  return 1 ^ ((acc | (std::uint64_t{0} - acc)) >> 63);
}

// 1 when a < b, else 0 (the borrow of a − b); no early exit.
template <std::size_t L>
constexpr std::uint64_t ct_lt(const Uint<L>& a, const Uint<L>& b) {
  std::uint64_t borrow = 0;
  (void)sub_borrow(a, b, borrow);
  return borrow;
}

// a >> 1 over the full width.
template <std::size_t L>
constexpr Uint<L> shr1(const Uint<L>& a) {
  Uint<L> r;
  for (std::size_t i = 0; i < L; ++i) r.limbs[i] = (a.limbs[i] >> 1) | (i + 1 < L ? a.limbs[i + 1] << 63 : 0);
  return r;
}

// Hexadecimal text without leading zeros ("0x0" for zero); for tests and diagnostics of public values.
template <std::size_t L>
std::string to_hex_string(const Uint<L>& v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = L; i-- > 0;)
    for (int j = 15; j >= 0; --j) {
      const auto d = (v.limbs[i] >> (4 * j)) & 0xf;
      if (d != 0 || !s.empty()) s.push_back(digits[d]);
    }
  return "0x" + (s.empty() ? std::string("0") : s);
}

using U64 = Uint<1>;
using U128 = Uint<2>;
using U256 = Uint<4>;

}  // namespace math

template <std::size_t L>
struct std::hash<math::Uint<L>> {
  std::size_t operator()(const math::Uint<L>& v) const noexcept {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    for (auto l : v.limbs) h = (h ^ l) * 0x100000001b3ull + (h >> 29);
    return static_cast<std::size_t>(h);
  }
};
