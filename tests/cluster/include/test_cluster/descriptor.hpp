// The stored form of a cluster descriptor: what the discover protocol answers for
// "ClusterDescriptor_<id>". Compact encoding, fields in order: id (byte string of 16), parties (count,
// then each party's base58 text), leader (base58 text), prime (variant index), polynomial degree,
// kappa, then the ten preprocessing batch sizes (lambda, alpha, compare, division, modulo,
// share-to-particle, public-output equality, truncpr, trunc, equals-integer-secret).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cvm_runtime/uuid.hpp"
#include "math/modular/encoding.hpp"

namespace test_cluster {

struct DescriptorFields {
  cvm_runtime::Uuid id{};
  std::vector<std::string> parties;  // base58 texts
  std::string leader;                // base58 text
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint64_t polynomial_degree = 0;
  std::uint32_t kappa = 0;
  std::array<std::uint64_t, 10> batch_sizes{};

  template <class Ar>
  void fields(Ar& ar) {
    ar(id, parties, leader, prime, polynomial_degree, kappa, batch_sizes[0], batch_sizes[1], batch_sizes[2],
       batch_sizes[3], batch_sizes[4], batch_sizes[5], batch_sizes[6], batch_sizes[7], batch_sizes[8], batch_sizes[9]);
  }
};

std::vector<std::uint8_t> encode_descriptor(const DescriptorFields& d);

}  // namespace test_cluster
