// Numbers modulo one of the nine modulus types.
//
// `ModularNumber<M>` is a plain copyable value of 1, 2 or 4 limbs without heap memory. Over the six
// primes it stores the Montgomery residue v·R mod m of its value v; over the three semiprimes it
// stores v itself. Both forms are canonical, so equality compares the stored limbs (in constant
// time) and hashing covers them.
//
// Arithmetic (add, sub, neg, mul, invert, pow), equality and `gt` run in a fixed number of limb
// operations whatever the values: they are safe on secrets. Construction reduces its input in
// constant time as well. The conversions to and from big integers, the signed view and the text
// form branch on the value and allocate; keep them away from secrets where timing matters.
//
// Over the semiprimes only addition, subtraction and negation exist (no multiplication: Montgomery
// form needs an odd modulus). Nothing here fails except the checked conversions and the
// zero-refusing inverse and division.
#pragma once

#include <string.h>  // explicit_bzero

#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "math/fields/errors.hpp"
#include "math/modular/bigint.hpp"
#include "math/modular/decoding_error.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modulos.hpp"
#include "math/modular/montgomery.hpp"
#include "math/modular/uint.hpp"

namespace math {

template <class S>
struct RingTuple;

// A conversion that refuses its input: too many bytes, or a big integer outside the accepted range.
struct ConversionError {
  std::string display() const { return "value out of range for the modulus"; }
  std::string debug() const { return "ConversionError"; }
  friend bool operator==(const ConversionError&, const ConversionError&) = default;
};

template <class M>
class ModularNumber {
  static_assert(Modulus<M>, "ModularNumber needs one of the nine modulus types");

 public:
  using Modulus = M;
  using Integer = Uint<M::limbs>;
  static constexpr bool is_prime = M::kind != ModulusKind::SemiPrime;

  // Zero.
  constexpr ModularNumber() = default;

  // The number of v mod m ("new"): a value at or above the modulus is reduced, never refused.
  constexpr explicit ModularNumber(const Integer& v) {
    const Integer reduced = detail::reduce_full(v, M::modulus);
    if constexpr (is_prime) {
      repr_ = detail::Montgomery<M>::to_montgomery(reduced);
    } else {
      repr_ = reduced;
    }
  }
  static constexpr ModularNumber from_u64(std::uint64_t v) { return ModularNumber(Integer(v)); }
  static constexpr ModularNumber from_u32(std::uint32_t v) { return ModularNumber(Integer(v)); }

  static constexpr ModularNumber zero() { return ModularNumber(); }
  static constexpr ModularNumber one() {
    if constexpr (is_prime) {
      return from_representation(detail::Montgomery<M>::r1);
    } else {
      return from_representation(Integer(1));
    }
  }

  // The stored form as it is (the Montgomery residue over the primes). For tests and benchmarks.
  constexpr const Integer& representation() const { return repr_; }
  static constexpr ModularNumber from_representation(const Integer& r) {
    ModularNumber n;
    n.repr_ = r;
    return n;
  }

  // The canonical value, 0 ≤ v < m.
  constexpr Integer into_value() const {
    if constexpr (is_prime) {
      return detail::Montgomery<M>::from_montgomery(repr_);
    } else {
      return repr_;
    }
  }

  constexpr ModularNumber add(const ModularNumber& b) const {
    return from_representation(detail::mod_add(repr_, b.repr_, M::modulus));
  }
  constexpr ModularNumber sub(const ModularNumber& b) const {
    return from_representation(detail::mod_sub(repr_, b.repr_, M::modulus));
  }
  constexpr ModularNumber neg() const { return zero().sub(*this); }

  // One-limb products are inlined where they are used: they sit in the inner loops of recovery
  // and masking.
  [[gnu::always_inline]] constexpr ModularNumber mul(const ModularNumber& b) const requires(is_prime) {
    if constexpr (M::limbs == 1) {
      if (!std::is_constant_evaluated())
        return from_representation(detail::Montgomery<M>::mul_one_limb(repr_, b.repr_));
    }
    return from_representation(detail::Montgomery<M>::mul(repr_, b.repr_));
  }
  // a⁻¹ for a ≠ 0, without a test; zero gives zero. Callers that may see zero use inverse or div.
  constexpr ModularNumber invert() const requires(is_prime) {
    return from_representation(detail::Montgomery<M>::invert(repr_));
  }
  constexpr std::expected<ModularNumber, DivByZero> inverse() const requires(is_prime) {
    if (is_zero()) return std::unexpected(DivByZero{});
    return invert();
  }
  constexpr std::expected<ModularNumber, DivByZero> div(const ModularNumber& b) const requires(is_prime) {
    if (b.is_zero()) return std::unexpected(DivByZero{});
    return mul(b.invert());
  }
  // this^e over all 64·L bits of e (a fixed number of steps, e may be secret); x^0 = 1, 0^0 included.
  constexpr ModularNumber pow(const Integer& e) const requires(is_prime) {
    return from_representation(detail::Montgomery<M>::pow(repr_, e));
  }

  friend constexpr ModularNumber operator+(const ModularNumber& a, const ModularNumber& b) { return a.add(b); }
  friend constexpr ModularNumber operator-(const ModularNumber& a, const ModularNumber& b) { return a.sub(b); }
  friend constexpr ModularNumber operator-(const ModularNumber& a) { return a.neg(); }
  friend constexpr ModularNumber operator*(const ModularNumber& a, const ModularNumber& b) requires(is_prime) {
    return a.mul(b);
  }
  ModularNumber& operator+=(const ModularNumber& b) { return *this = add(b); }
  ModularNumber& operator-=(const ModularNumber& b) { return *this = sub(b); }
  ModularNumber& operator*=(const ModularNumber& b) requires(is_prime) { return *this = mul(b); }

  // Equality of the stored limbs, without an early exit.
  friend constexpr bool operator==(const ModularNumber& a, const ModularNumber& b) {
    return ct_eq(a.repr_, b.repr_) == 1;
  }
  constexpr bool is_zero() const { return ct_eq(repr_, Integer{}) == 1; }

  // True when this canonical value is greater than b's; no early exit.
  constexpr bool gt(const ModularNumber& b) const { return ct_lt(b.into_value(), into_value()) == 1; }
  // Order of the canonical values.
  constexpr std::strong_ordering cmp(const ModularNumber& b) const {
    const Integer x = into_value(), y = b.into_value();
    const std::uint64_t lt = ct_lt(x, y), gt = ct_lt(y, x);
    return lt ? std::strong_ordering::less : gt ? std::strong_ordering::greater : std::strong_ordering::equal;
  }
  // The signed view: values 0..⌊m/2⌋ are non-negative, ⌊m/2⌋+1..m−1 negative.
  constexpr bool is_non_negative() const { return !gt(ModularNumber(half_modulus<M>)); }

  // Canonical value as exactly 8·L little-endian bytes ("into_le_bytes").
  std::vector<std::uint8_t> into_le_bytes() const {
    const auto b = into_value().to_le_bytes();
    return {b.begin(), b.end()};
  }
  // From a little-endian byte string of at most 8·L bytes (shorter is zero-extended); reduced
  // modulo m. Fails when the string is longer than 8·L bytes.
  static std::expected<ModularNumber, ConversionError> from_le_bytes(std::span<const std::uint8_t> bytes) {
    const auto v = uint_from_le_bytes<M::limbs>(bytes);
    if (!v) return std::unexpected(ConversionError{});
    return ModularNumber(*v);
  }

  BigUint to_biguint() const {
    const auto b = into_value().to_le_bytes();
    return biguint_from_le_bytes(b);
  }
  // +v for a non-negative number, −(m − v) otherwise.
  BigInt to_bigint() const {
    if (is_non_negative()) return to_biguint();
    return -neg().to_biguint();
  }
  // From 0 ≤ x < m; anything else (negative, too wide, at or above m) fails.
  static std::expected<ModularNumber, ConversionError> try_from_biguint(const BigUint& x) {
    if (x.sign() < 0) return std::unexpected(ConversionError{});
    const std::vector<std::uint8_t> bytes = biguint_to_le_bytes(x);
    const auto v = uint_from_le_bytes<M::limbs>(bytes);
    if (!v) return std::unexpected(ConversionError{});
    if (!(*v < M::modulus)) return std::unexpected(ConversionError{});
    return ModularNumber(*v);
  }
  // From −⌊m/2⌋ ≤ x ≤ ⌊m/2⌋; a negative x gives m − |x|.
  static std::expected<ModularNumber, ConversionError> try_from_bigint(const BigInt& x) {
    const BigUint magnitude = boost::multiprecision::abs(x);
    auto converted = try_from_biguint(magnitude);
    if (!converted) return converted;
    if (!converted->is_non_negative()) return std::unexpected(ConversionError{});
    if (x.sign() < 0) return converted->neg();
    return converted;
  }

  // The wire form: canonical value as 8·L little-endian bytes and M's tag.
  EncodedModularNumber encode() const {
    auto b = into_value().to_le_bytes();
    EncodedModularNumber out{std::span<const std::uint8_t>(b), M::tag};
    explicit_bzero(b.data(), b.size());
    return out;
  }

  // The number of the ring tuple (a, b) over the Sophie Germain prime p of this width: the unique
  // r in [0, 2p) with r ≡ a (mod p) and r ≡ lowest bit of b (mod 2). Defined in math/ring/ring_tuple.hpp.
  static ModularNumber from_ring_tuple(const RingTuple<typename M::SophiePrime>& tuple) requires(
      M::kind == ModulusKind::SemiPrime);

  // "<value> mod <modulus>", both in decimal.
  std::string debug() const { return to_biguint().str() + " mod " + modulus_biguint().str(); }

  static BigUint modulus_biguint() { return biguint_from_le_bytes(M::modulus.to_le_bytes()); }

 private:
  Integer repr_{};
};

// Checks run in order: the tag, then the byte count; nothing is computed before both pass.
template <class M>
std::expected<ModularNumber<M>, ModularDecodingError> EncodedModularNumber::decode() const {
  if (modulo != M::tag) return std::unexpected(ModularDecodingError::modulo_mismatch());
  if (value.size() != 8 * M::limbs) return std::unexpected(ModularDecodingError::value_length());
  const auto bytes = std::span<const std::uint8_t, 8 * M::limbs>(value.data(), 8 * M::limbs);
  return ModularNumber<M>(Uint<M::limbs>::from_le_bytes(bytes));
}

}  // namespace math

template <class M>
struct std::hash<math::ModularNumber<M>> {
  std::size_t operator()(const math::ModularNumber<M>& n) const noexcept {
    return std::hash<math::Uint<M::limbs>>{}(n.representation());
  }
};
