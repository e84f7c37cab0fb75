// Elements of GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1 (0x11d), generator 2.
//
// A plain one-byte value; every byte is an element. Multiplication is a carry-less product with
// masked reduction and inversion is x^254: neither branches on nor indexes a table by the operands,
// so both are safe on secret bytes. Division and inversion refuse a zero divisor (the only
// value-dependent outcome).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "math/fields/errors.hpp"

namespace math {

class GF256 {
 public:
  constexpr GF256() = default;
  // The element of a byte ("new"); never fails.
  constexpr explicit GF256(std::uint8_t byte) : byte_(byte) {}

  static constexpr GF256 zero() { return GF256(0); }
  static constexpr GF256 one() { return GF256(1); }

  constexpr std::uint8_t value() const { return byte_; }

  constexpr GF256 add(GF256 b) const { return GF256(byte_ ^ b.byte_); }
  constexpr GF256 sub(GF256 b) const { return GF256(byte_ ^ b.byte_); }
  constexpr GF256 neg() const { return *this; }
  constexpr GF256 mul(GF256 b) const {
    std::uint32_t a = byte_, r = 0;
    const std::uint32_t y = b.byte_;
    for (int i = 0; i < 8; ++i) {
      r ^= (0u - ((y >> i) & 1u)) & a;
      a = ((a << 1) ^ ((0u - (a >> 7)) & 0x11du)) & 0xffu;
    }
    return GF256(static_cast<std::uint8_t>(r));
  }
  // x^254 = x⁻¹ for x ≠ 0.
  constexpr GF256 invert() const {
    GF256 square = mul(*this);  // x^2
    GF256 result = square;
    for (int i = 2; i < 8; ++i) {
      square = square.mul(square);  // x^(2^i)
      result = result.mul(square);
    }
    return result;
  }
  constexpr std::expected<GF256, DivByZero> inverse() const {
    if (byte_ == 0) return std::unexpected(DivByZero{});
    return invert();
  }
  constexpr std::expected<GF256, DivByZero> div(GF256 b) const {
    if (b.byte_ == 0) return std::unexpected(DivByZero{});
    return mul(b.invert());
  }

  friend constexpr GF256 operator+(GF256 a, GF256 b) { return a.add(b); }
  friend constexpr GF256 operator-(GF256 a, GF256 b) { return a.sub(b); }
  friend constexpr GF256 operator-(GF256 a) { return a.neg(); }
  friend constexpr GF256 operator*(GF256 a, GF256 b) { return a.mul(b); }
  GF256& operator+=(GF256 b) { return *this = add(b); }
  GF256& operator*=(GF256 b) { return *this = mul(b); }
  friend constexpr bool operator==(GF256, GF256) = default;
  constexpr bool is_zero() const { return byte_ == 0; }

  std::string debug() const { return "GF256(" + std::to_string(byte_) + ")"; }

 private:
  std::uint8_t byte_ = 0;
};

// Multiplication by one public element c (a Lagrange coefficient, a check weight): c·y is the sum
// of c·x^i over the set bits i of y, each term kept under a mask of its bit, so the cost and the
// memory touched do not depend on y. Eight masked terms rather than `mul`'s eight reduction
// steps; the loop over many bytes (`accumulate`) is branch free and vectorises.
class GF256Multiplier {
 public:
  constexpr GF256Multiplier() = default;
  constexpr explicit GF256Multiplier(GF256 c) {
    GF256 power = c;
    for (auto& b : basis_) {
      b = power.value();
      power = power.mul(GF256(2));
    }
  }

  constexpr std::uint8_t times(std::uint8_t y) const {
    std::uint8_t r = 0;
    for (unsigned i = 0; i < 8; ++i) r ^= static_cast<std::uint8_t>(0u - ((y >> i) & 1u)) & basis_[i];
    return r;
  }
  constexpr GF256 operator()(GF256 y) const { return GF256(times(y.value())); }

  // acc[k] += c · y[k] for k < N.
  template <std::size_t N>
  constexpr void accumulate(std::uint8_t (&acc)[N], const std::uint8_t (&y)[N]) const {
    for (std::size_t k = 0; k < N; ++k) acc[k] ^= times(y[k]);
  }

 private:
  std::uint8_t basis_[8] = {};
};

}  // namespace math

template <>
struct std::hash<math::GF256> {
  std::size_t operator()(math::GF256 x) const noexcept { return x.value(); }
};
