// The cluster's preprocessing of blinding factors: each factor is a ring tuple (x modulo the Sophie
// Germain prime p, b a byte of GF(2^8)), which stands for the number x + p·(x odd) + p·(b odd) in
// [0, 2p). Both components are drawn at random and Shamir-shared among the parties with the
// cluster's degree, the party of rank i (ascending party identifiers) taking the points at
// abscissa i + 1 of both polynomials.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <vector>

#include "basic_types/party.hpp"
#include "math/modular/encoding.hpp"
#include "math/modular/modular.hpp"

namespace test_cluster {

// A uniformly drawn element of the field of `S` (zero in the rare case the drawn bytes are not
// below the modulus).
template <class S>
math::ModularNumber<S> random_element() {
  std::vector<std::uint8_t> bytes(math::value_width(S::tag));
  randombytes_buf(bytes.data(), bytes.size());
  auto n = math::ModularNumber<S>::from_le_bytes(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return n ? *n : math::ModularNumber<S>::zero();
}

// Per party (in the order of `parties`), `count` encoded tuple shares; empty for a prime that is
// not one of the three safe primes.
std::vector<std::vector<math::EncodedRingTuple>> share_blinding_factors(
    math::EncodedModulo safe_prime, const std::vector<basic_types::PartyId>& parties, std::uint64_t degree,
    std::size_t count);

}  // namespace test_cluster
