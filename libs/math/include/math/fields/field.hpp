// What the generic matrix, interpolation and Shamir code needs of a field type F.
//
// `Field<F>` gives the unsigned integer type in which abscissas travel (`Integer`), the conversion
// from an integer to an element (reducing over the prime fields) and back to the canonical value,
// and `integer_range`, the integers 0..count−1 of that type. It exists for the prime-field
// `ModularNumber`s and for `GF256`. Elements themselves offer zero(), one(), add, sub, mul, neg,
// inverse and div (the last two fail with DivByZero).
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "math/galois/gf256.hpp"
#include "math/modular/modular.hpp"

namespace math {

template <class F>
struct Field;

template <PrimeModulus M>
struct Field<ModularNumber<M>> {
  using Element = ModularNumber<M>;
  using Integer = Uint<M::limbs>;
  static Element from_integer(const Integer& i) { return Element(i); }
  static Integer to_integer(const Element& e) { return e.into_value(); }
  // 0, 1, ..., count − 1; never fails for the prime fields.
  static std::expected<std::vector<Integer>, ConversionError> integer_range(std::uint32_t count) {
    std::vector<Integer> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(Integer(i));
    return out;
  }
};

template <>
struct Field<GF256> {
  using Element = GF256;
  using Integer = std::uint8_t;
  static Element from_integer(Integer i) { return GF256(i); }
  static Integer to_integer(Element e) { return e.value(); }
  // 0, 1, ..., count − 1 as bytes; fails when count is above 255.
  static std::expected<std::vector<Integer>, ConversionError> integer_range(std::uint32_t count) {
    if (count > 255) return std::unexpected(ConversionError{});
    std::vector<Integer> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(static_cast<Integer>(i));
    return out;
  }
};

template <class F>
concept FieldElement = requires {
  typename Field<F>::Integer;
};

}  // namespace math
