// Arbitrary-precision integers at the conversion edges of the modular arithmetic.
//
// Both are Boost.Multiprecision `cpp_int` (signed, heap-backed). `BigUint` is the same type used for
// values that are never negative; the conversions that take one refuse a negative value.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

namespace math {

using BigInt = boost::multiprecision::cpp_int;
using BigUint = boost::multiprecision::cpp_int;

// The magnitude of x as little-endian bytes without high zero bytes (zero gives the single byte 0).
inline std::vector<std::uint8_t> biguint_to_le_bytes(const BigUint& x) {
  std::vector<std::uint8_t> out;
  boost::multiprecision::export_bits(x, std::back_inserter(out), 8, false);
  if (out.empty()) out.push_back(0);
  return out;
}

// Little-endian bytes read as one non-negative integer.
inline BigUint biguint_from_le_bytes(std::span<const std::uint8_t> bytes) {
  BigUint x;
  if (!bytes.empty()) boost::multiprecision::import_bits(x, bytes.begin(), bytes.end(), 8, false);
  return x;
}

}  // namespace math
