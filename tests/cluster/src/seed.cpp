/*
 * Gives every node the same stored item without running a store operation. A switch on the
 * cluster's prime picks the field, then each integer gets one blinding factor: its shares are
 * taken for every node, recombined here to mask the integer, and filed next to the masked value.
 * Each node thus ends with its own share and the common masked particle.
 */
#include "seed.hpp"

#include <boost/uuid/random_generator.hpp>

#include "shamir/secret_sharer.hpp"
#include "variables/secrets/mask.hpp"

namespace test_cluster {

namespace {

template <class M>
std::expected<void, std::string> seed(SharedState& shared, const Uuid& store,
                                      const cvm_runtime::permissions::Permissions& permissions,
                                      const std::map<std::string, std::int64_t>& integers, bool unsigned_values) {
  auto& nodes = shared.nodes;
  if (nodes.empty()) return std::unexpected(std::string("the cluster has no nodes"));
  auto sharer =
      shamir::ShamirSecretSharer<M>::make(nodes.front()->party(), shared.config.polynomial_degree, shared.parties);
  if (!sharer) return std::unexpected(std::string("no secret sharer for the cluster"));
  // The item is created before any secret, so an empty map of integers still leaves an item with
  // its permissions. An item already under this identifier is replaced, secrets included.
  for (auto* node : nodes) node->records.items[store] = StoredItem{permissions, {}};
  for (const auto& [name, value] : integers) {
    // One identifier per integer: all nodes' shares must come from the same draw to recombine,
    // while another integer needs another factor.
    const Uuid draw = boost::uuids::random_generator()();
    variables::mask::PartyShares<M> shares;
    std::vector<variables::EncodedBlindingFactorShares> encoded(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      // Index i selects the share of shared.parties[i], which is then filed under nodes[i]'s
      // party, so both lists must be in the same order.
      const auto tuples = shared.blinding_factor_shares(draw, i, 1);
      encoded[i].shares = math::PackedRingTuples(std::span<const math::EncodedRingTuple>(tuples));
      auto decoded = variables::BlindingFactorShares<typename M::SophiePrime>::try_from_encoded(encoded[i]);
      if (!decoded) return std::unexpected(std::string("shares do not decode"));
      shares.emplace(nodes[i]->party(), std::move(*decoded));
    }
    auto factors = variables::mask::reconstruct_blinding_factors<M>(std::move(shares), *sharer);
    if (!factors) return std::unexpected(std::string("blinding factor not recovered"));
    // The sign is applied in the field: -5 becomes 5, then the modulus minus 5.
    const auto magnitude = math::ModularNumber<M>::from_u64(static_cast<std::uint64_t>(value < 0 ? -value : value));
    const auto plain = value < 0 ? magnitude.neg() : magnitude;
    auto masked = variables::mask::mask_element<M>(*factors, plain);
    if (!masked) return std::unexpected(std::string("not masked"));
    const basic_types::EncodedUnitParticle unit{masked->encode()};
    // The flag changes only the particle's type; the masked element is the same either way.
    const auto particle = unsigned_values
                              ? basic_types::EncodedParticleValue::new_shamir_particle_unsigned_integer(unit)
                              : basic_types::EncodedParticleValue::new_shamir_particle_integer(unit);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      nodes[i]->records.items[store].secrets[name] = StoredSecret{{encoded[i]}, particle};
  }
  return {};
}

}  // namespace

std::expected<void, std::string> seed_item(SharedState& shared, const Uuid& store,
                                           const cvm_runtime::permissions::Permissions& permissions,
                                           const std::map<std::string, std::int64_t>& integers, bool unsigned_values) {
  switch (shared.config.prime) {
    case math::EncodedModulo::U64SafePrime:
      return seed<math::U64SafePrime>(shared, store, permissions, integers, unsigned_values);
    case math::EncodedModulo::U128SafePrime:
      return seed<math::U128SafePrime>(shared, store, permissions, integers, unsigned_values);
    case math::EncodedModulo::U256SafePrime:
      return seed<math::U256SafePrime>(shared, store, permissions, integers, unsigned_values);
    default:
      return std::unexpected(std::string("the cluster's prime is not a safe prime"));
  }
}

}  // namespace test_cluster
