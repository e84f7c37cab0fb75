// The cluster's preprocessing of blinding factors: each factor is a ring tuple (x modulo the Sophie
// Germain prime p, b a byte of GF(2^8)), which stands for the number x + p·(x odd) + p·(b odd) in
// [0, 2p). Both components are drawn at random and Shamir-shared among the parties with the
// cluster's degree, the party of rank i (ascending party identifiers) taking the points at
// abscissa i + 1 of both polynomials.
#pragma once

#include <cstdint>
#include <vector>

#include "basic_types/party.hpp"
#include "math/modular/encoding.hpp"

namespace test_cluster {

// Per party (in the order of `parties`), `count` encoded tuple shares; empty for a prime that is
// not one of the three safe primes.
std::vector<std::vector<math::EncodedRingTuple>> share_blinding_factors(
    math::EncodedModulo safe_prime, const std::vector<basic_types::PartyId>& parties, std::uint64_t degree,
    std::size_t count);

}  // namespace test_cluster
