// Ring tuples: a number over a Sophie Germain prime p paired with an element of GF(2^8), the form
// in which blinding-factor shares arrive and are reconstructed. A reconstructed tuple becomes a
// number modulo 2p by `ModularNumber<SemiPrime>::from_ring_tuple`.
#pragma once

#include <expected>
#include <string>

#include "math/galois/gf256.hpp"
#include "math/modular/decoding.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modular.hpp"

namespace math {

template <class S>
struct RingTuple {
  static_assert(SophiePrimeModulus<S>, "ring tuples exist over the Sophie Germain primes only");

  ModularNumber<S> prime_element;
  GF256 binary_ext_element;

  // Decodes the prime component for S (its ModularDecodingError passes through unchanged) and
  // takes the byte as the GF(2^8) component (every byte is valid).
  static std::expected<RingTuple, ModularDecodingError> try_from_encoded(const EncodedRingTuple& encoded) {
    auto prime = encoded.prime_element.template decode<S>();
    if (!prime) return std::unexpected(prime.error());
    return RingTuple{*prime, GF256(encoded.binary_ext_element)};
  }

  friend bool operator==(const RingTuple&, const RingTuple&) = default;
};

// r = x + (p if x is odd) + (p if b's lowest bit is 1), modulo 2p, from x's value (x < p);
// constant time in x and b.
template <class M>
requires(M::kind == ModulusKind::SemiPrime) ModularNumber<M> semi_from_ring_parts(const Uint<M::limbs>& x, GF256 b) {
  using S = typename M::SophiePrime;
  static_assert(M::limbs == S::limbs);
  // x < p, so r is x or x + p (p is odd): x + p exactly when x's parity differs from b's. The sum is
  // below 2p and needs no reduction.
  const std::uint64_t differ = mask_from_bit((x.limbs[0] ^ b.value()) & 1u);
  std::uint64_t carry = 0;
  return ModularNumber<M>::from_representation(add_carry(x, select(differ, S::modulus, Uint<M::limbs>{}), carry));
}

template <class M>
ModularNumber<M> ModularNumber<M>::from_ring_tuple(const RingTuple<typename M::SophiePrime>& tuple) requires(
    M::kind == ModulusKind::SemiPrime) {
  return semi_from_ring_parts<M>(tuple.prime_element.into_value(), tuple.binary_ext_element);
}

}  // namespace math
