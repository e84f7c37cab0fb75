// Particles of a set of secrets: made by the dealer from the parties' blinding-factor shares, sent
// (the same copy to every party) as `EncodedParticles`, and read back node by node on retrieval.
//
// `particle::create_party_particles` regroups every party's shares by secret reference,
// reconstructs each reference's factors with the sharer (ascending reference order), gathers the
// references of one secret (same input name and reference id) in offset order and masks the
// secret stored under the reference with offset 0. It refuses, rather than silently skipping or
// guessing:
//   - a party that answered twice (`DuplicatePartyShares`);
//   - a reference for which not every answering party sent shares, and a secret for which no
//     shares arrived or only for some of its elements (`BlindingFactorsMissing`);
//   - offsets that are not exactly 0, 1, ..., n − 1 for the n leaves of the secret
//     (`BlindingFactorOffsets`);
//   - shares for a reference whose secret is not among those given (`InputBlindingFactorsNotFound`).
// Reconstruction and masking failures are `ReconstructBlindingFactors` and `MaskSecret`. The
// factors are wiped once the secrets are masked, and on every failure.
//
// `EncodedParticles` is the wire record: a map from reference to encoded particle tree, kept and
// written in ascending reference order so that the signed bytes are reproducible.
//
// All operations are synchronous and take no locks; the sharer is only read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "basic_types/party.hpp"
#include "basic_types/types/encoded_secret.hpp"
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"
#include "shamir/secret_sharer.hpp"
#include "variables/errors/decoding_error.hpp"
#include "variables/errors/encoding_error.hpp"
#include "variables/errors/particle_creation_error.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/mask.hpp"
#include "variables/secrets/secret.hpp"
#include "variables/secrets/transform.hpp"
#include "variables/secrets/unit_particle.hpp"

namespace variables {

using execution_engine::jit_compiler::SecretReferenceIdentifier;

// The particles of a set of secrets, one tree per secret, keyed by its reference with offset 0.
template <math::SafePrimeModulus M>
using Particles = std::map<SecretReferenceIdentifier, ParticleTree<M>>;

struct EncodedParticles {
  std::map<SecretReferenceIdentifier, EncodedParticleTree> particles;

  template <class Ar>
  void fields(Ar& ar) {
    ar(particles);
  }

  // Every tree encoded node by node; the first `EncodingError` is returned unchanged.
  template <math::SafePrimeModulus M>
  static std::expected<EncodedParticles, EncodingError> try_from_particles(const Particles<M>& particles);
};

namespace particle {

using basic_types::QuonValueKind;

// One party's shares, per secret reference.
template <math::SafePrimeModulus M>
using PartySharesByReference =
    std::unordered_map<SecretReferenceIdentifier, BlindingFactorShares<typename M::SophiePrime>>;
// Every answering party's shares, in the order the answers were collected.
template <math::SafePrimeModulus M>
using PartyShareList = std::vector<std::pair<basic_types::PartyId, PartySharesByReference<M>>>;
// The encoded secrets to mask, keyed by their reference with offset 0.
using Secrets = std::unordered_map<SecretReferenceIdentifier, basic_types::EncodedSecret>;

template <math::SafePrimeModulus M>
std::expected<Particles<M>, ParticleCreationError> create_party_particles(PartyShareList<M> party_shares,
                                                                          Secrets secrets,
                                                                          const shamir::ShamirSecretSharer<M>& sharer) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  using Base = SecretReferenceIdentifier;

  // 1. Regroup by reference; a party may answer once.
  std::map<SecretReferenceIdentifier, mask::PartyShares<M>> by_reference;
  std::unordered_set<basic_types::PartyId> parties;
  for (auto& [party, shares] : party_shares) {
    if (!parties.insert(party).second) return std::unexpected(ParticleCreationError::DuplicatePartyShares{party});
    for (auto& [reference, reference_shares] : shares) {
      by_reference[reference].insert_or_assign(party, std::move(reference_shares));
    }
  }
  party_shares.clear();
  for (const auto& [reference, shares] : by_reference) {
    if (shares.size() != parties.size()) {
      return std::unexpected(ParticleCreationError::BlindingFactorsMissing{reference.input_name});
    }
  }

  // 2. Reconstruct reference by reference, in ascending order; gather per secret.
  std::map<Base, std::vector<std::pair<std::uint64_t, std::vector<Factor>>>> factors_by_secret;
  auto wipe_all = [&factors_by_secret] {
    for (auto& [base, list] : factors_by_secret)
      for (auto& [offset, factors] : list) variables::detail::wipe(factors);
  };
  for (auto& [reference, shares] : by_reference) {
    auto factors = mask::reconstruct_blinding_factors<M>(std::move(shares), sharer);
    if (!factors) {
      wipe_all();
      return std::unexpected(ParticleCreationError(std::move(factors.error())));
    }
    Base base{reference.input_name, reference.reference_id, 0};
    factors_by_secret[std::move(base)].emplace_back(reference.offset, std::move(*factors));
  }
  by_reference.clear();

  // 3. Every secret needs factors, and every set of factors a secret.
  for (const auto& [base, secret] : secrets) {
    if (!factors_by_secret.contains(base)) {
      wipe_all();
      return std::unexpected(ParticleCreationError::BlindingFactorsMissing{base.input_name});
    }
  }

  // 4. Mask each secret with its factor vectors in offset order.
  Particles<M> particles;
  for (auto& [base, list] : factors_by_secret) {
    const auto found = secrets.find(base);
    if (found == secrets.end()) {
      wipe_all();
      return std::unexpected(ParticleCreationError::InputBlindingFactorsNotFound{base.input_name});
    }
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint64_t leaves = found->second.leaf_count().value_or(1);
    bool contiguous = true;
    for (std::size_t i = 0; i < list.size(); ++i) contiguous = contiguous && list[i].first == i;
    if (!contiguous || list.size() > leaves) {
      wipe_all();
      return std::unexpected(ParticleCreationError::BlindingFactorOffsets{base.input_name});
    }
    if (list.size() < leaves) {
      wipe_all();
      return std::unexpected(ParticleCreationError::BlindingFactorsMissing{base.input_name});
    }
    MaskSequence<M> masks;
    for (const auto& [offset, factors] : list) masks.push(factors);
    auto tree = secret::encoded::mask_into_particles<M>(found->second, masks);
    if (!tree) {
      wipe_all();
      return std::unexpected(ParticleCreationError(std::move(tree.error())));
    }
    particles.emplace(base, std::move(*tree));
  }
  wipe_all();
  return particles;
}

// Encodes one particle-tree node whose children have been encoded already.
template <math::SafePrimeModulus M>
std::expected<EncodedParticleTree, EncodingError> encode_particle_node(
    encoders::StackEntry<ParticleTypes<M>, EncodedParticleTypes> entry) {
  const ParticleTree<M>& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    case QuonValueKind::ShamirParticleInteger:
    case QuonValueKind::ShamirParticleUnsignedInteger:
    case QuonValueKind::ShamirParticleBoolean:
      return *variables::detail::make_scalar_leaf<EncodedParticleTypes>(
          kind, variables::detail::scalar_payload(node)->encode());
    case QuonValueKind::SecretBlob: {
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      std::vector<basic_types::EncodedUnitParticle> encoded;
      encoded.reserve(blob.value.size());
      for (const auto& p : blob.value) encoded.push_back(p.encode());
      return EncodedParticleTree::new_secret_blob(
          basic_types::BlobPrimitiveType<basic_types::EncodedUnitParticle>::make(std::move(encoded),
                                                                                 blob.unencoded_size));
    }
    case QuonValueKind::Array: {
      auto array = EncodedParticleTree::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(EncodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple:
      if (entry.results.size() < 2) return std::unexpected(EncodingError::out_of_bounds());
      return EncodedParticleTree::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    default:
      return std::unexpected(EncodingError(basic_types::UnimplementedError{node.debug() + " particle"}));
  }
}

// Decodes one encoded particle-tree node whose children have been decoded already; an encoded
// particle of another width gives `ModularDecoding`.
template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, DecodingError> decode_particle_node(
    encoders::StackEntry<EncodedParticleTypes, ParticleTypes<M>> entry) {
  const EncodedParticleTree& node = *entry.node;
  const auto kind = node.discriminant();
  switch (kind) {
    case QuonValueKind::ShamirParticleInteger:
    case QuonValueKind::ShamirParticleUnsignedInteger:
    case QuonValueKind::ShamirParticleBoolean: {
      auto particle = UnitParticle<M>::try_from_encoded(*variables::detail::scalar_payload(node));
      if (!particle) return std::unexpected(DecodingError(particle.error()));
      return *variables::detail::make_scalar_leaf<ParticleTypes<M>>(kind, std::move(*particle));
    }
    case QuonValueKind::SecretBlob: {
      const auto& blob = *node.template get_if<QuonValueKind::SecretBlob>();
      std::vector<UnitParticle<M>> particles;
      particles.reserve(blob.value.size());
      for (const auto& e : blob.value) {
        auto particle = UnitParticle<M>::try_from_encoded(e);
        if (!particle) return std::unexpected(DecodingError(particle.error()));
        particles.push_back(*particle);
      }
      return ParticleTree<M>::new_secret_blob(
          basic_types::BlobPrimitiveType<UnitParticle<M>>::make(std::move(particles), blob.unencoded_size));
    }
    case QuonValueKind::Array: {
      auto array = ParticleTree<M>::new_array(node.as_array()->inner_type, std::move(entry.results));
      if (!array) return std::unexpected(DecodingError(array.error()));
      return std::move(*array);
    }
    case QuonValueKind::Tuple:
      if (entry.results.size() < 2) return std::unexpected(DecodingError::out_of_bounds());
      return ParticleTree<M>::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    default:
      return std::unexpected(DecodingError(basic_types::UnimplementedError{node.debug() + " particle"}));
  }
}

template <math::SafePrimeModulus M>
std::expected<EncodedParticleTree, EncodingError> encode_particle_tree(const ParticleTree<M>& tree) {
  return encoders::transform_variable<EncodedParticleTypes>(tree, encode_particle_node<M>);
}

template <math::SafePrimeModulus M>
std::expected<ParticleTree<M>, DecodingError> decode_particle_tree(const EncodedParticleTree& tree) {
  return encoders::transform_variable<ParticleTypes<M>>(tree, decode_particle_node<M>);
}

}  // namespace particle

template <math::SafePrimeModulus M>
std::expected<EncodedParticles, EncodingError> EncodedParticles::try_from_particles(const Particles<M>& particles) {
  EncodedParticles out;
  for (const auto& [reference, tree] : particles) {
    auto encoded = particle::encode_particle_tree<M>(tree);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    out.particles.emplace_hint(out.particles.end(), reference, std::move(*encoded));
  }
  return out;
}

}  // namespace variables
