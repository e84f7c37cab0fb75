// What the client knows about one cluster of nodes: its identifier, parties, leader, modulus,
// sharing degree, statistical security parameter and preprocessing batch sizes.
//
// Stored form (compact encoding, read only): `id` (length 16, 16 bytes), `parties` (count, then
// each party's base58 text), `leader` (base58 text), `prime` (variant index 0 to 8), then
// `polynomial_degree`, `kappa` (must fit 32 bits) and the ten batch sizes of `preprocessing`. A
// party text that is not base58 fails the read with "Not able to decode base58: " + cause; a
// party listed twice fails it with "invalid cluster descriptor: party <base58> is listed twice"
// (a list that collapsed into a smaller set would change the degree's meaning unseen).
//
// Reading checks nothing else; `check` says whether a descriptor is fit to run operations on
// (leader among the parties, parties not empty, degree below the number of parties, a known
// prime). The discovery service hands out only checked descriptors.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "basic_types/party.hpp"
#include "cvm_runtime/uuid.hpp"
#include "math/modular/encoding.hpp"
#include "serde/error.hpp"
#include "serde/reader.hpp"

namespace cvm_runtime::cluster_descriptor {

using basic_types::PartyId;

struct PreprocessingProtocolConfig {
  std::uint64_t batch_size = 0;
  template <class Ar>
  void fields(Ar& ar) {
    ar(batch_size);
  }
  friend bool operator==(const PreprocessingProtocolConfig&, const PreprocessingProtocolConfig&) = default;
};

struct PreprocessingConfig {
  PreprocessingProtocolConfig lambda, alpha, compare, division_integer_secret, modulo, share_to_particle,
      public_output_equality, truncpr, trunc, equals_integer_secret;
  template <class Ar>
  void fields(Ar& ar) {
    ar(lambda, alpha, compare, division_integer_secret, modulo, share_to_particle, public_output_equality, truncpr,
       trunc, equals_integer_secret);
  }
  friend bool operator==(const PreprocessingConfig&, const PreprocessingConfig&) = default;
};

namespace detail {
// A party as it is stored here: its base58 text.
struct Base58Party {
  PartyId party;
  template <class R>
  void serde_read(R& r) {
    std::string text;
    r.read(text);
    if (!r.ok()) return;
    auto parsed = PartyId::from_base58(text);
    if (!parsed) {
      r.fail(serde::Error(serde::ErrorKind::Custom, parsed.error().display()));
      return;
    }
    party = std::move(*parsed);
  }
  template <class W>
  void serde_write(W& w) const {
    w.write(party.to_base58());
  }
};
}  // namespace detail

// Why a descriptor cannot be used.
struct ClusterCheckError {
  std::string reason;
  std::string display() const { return "invalid cluster descriptor: " + reason; }
};

struct ClusterDescriptor {
  Uuid id{};
  std::unordered_set<PartyId> parties;
  PartyId leader;
  math::EncodedModulo prime = math::EncodedModulo::U64SafePrime;
  std::uint64_t polynomial_degree = 0;
  std::uint32_t kappa = 0;
  PreprocessingConfig preprocessing;

  template <class R>
  void serde_read(R& r) {
    r.read(id);
    std::vector<detail::Base58Party> list;
    r.read(list);
    if (!r.ok()) return;
    parties.clear();
    for (auto& p : list) {
      if (!parties.insert(p.party).second) {
        r.fail(serde::Error::custom(ClusterCheckError{"party " + p.party.to_base58() + " is listed twice"}.display()));
        return;
      }
    }
    detail::Base58Party l;
    r.read(l);
    leader = std::move(l.party);
    r.read(prime);
    r.read(polynomial_degree);
    r.read(kappa);
    r.read(preprocessing);
  }
  // The stored form (for tests and tools; the client only reads descriptors).
  template <class W>
  void serde_write(W& w) const {
    w.write(id);
    std::vector<detail::Base58Party> list;
    for (const auto& p : parties) list.push_back({p});
    w.write(list);
    w.write(detail::Base58Party{leader});
    w.write(prime);
    w.write(polynomial_degree);
    w.write(kappa);
    w.write(preprocessing);
  }
  friend bool operator==(const ClusterDescriptor&, const ClusterDescriptor&) = default;

  std::expected<void, ClusterCheckError> check() const {
    if (parties.empty()) return std::unexpected(ClusterCheckError{"no parties"});
    if (!parties.contains(leader)) return std::unexpected(ClusterCheckError{"leader is not one of the parties"});
    if (polynomial_degree >= parties.size())
      return std::unexpected(ClusterCheckError{"polynomial degree " + std::to_string(polynomial_degree) +
                                               " is not below the number of parties " +
                                               std::to_string(parties.size())});
    if (static_cast<std::uint32_t>(prime) >= serde_variant_count(prime))
      return std::unexpected(ClusterCheckError{"unknown prime"});
    return {};
  }
};

}  // namespace cvm_runtime::cluster_descriptor
