// The client's dealer path driven by an independent model of the nodes: the model draws the
// blinding factors, Shamir-shares them among the parties as the nodes would and, once the client
// has made its particles, unmasks them with its own factors. The unmasked elements must be the
// encoded secrets, which the model also computes on its own from the user values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dealer_model.hpp"
#include "model_values.hpp"
#include "serde/serde.hpp"
#include "test_util.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace {

using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonUint;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;
using model_values::bytes_of;
using model_values::expected_leaves;
using model_values::uint_of;
using model_values::user_secrets;
using variables::SecretReferenceIdentifier;

template <class M>
void run_dealer(std::size_t parties, std::size_t degree, std::uint64_t seed) {
  using Factor = math::ModularNumber<typename M::SemiPrime>;
  using S = typename M::SophiePrime;
  dealer_model::Model model(8 * M::limbs, parties, degree, seed);
  const auto& w = model.width_params();
  const auto secrets = user_secrets(w);

  auto encoded = variables::encoders::encode_secrets<M>(secrets);
  ASSERT_TRUE(encoded) << encoded.error().display();

  // The model's factors, per secret and leaf; each party's shares, per reference.
  std::map<std::string, std::vector<std::vector<Int>>> factors;
  std::vector<variables::particle::PartySharesByReference<M>> party_maps(parties);
  variables::particle::Secrets to_mask;
  std::uint64_t reference_id = 1;
  for (const auto& [name, value] : secrets) {
    std::vector<std::vector<Int>> leaves;
    expected_leaves(model, value, leaves);
    const std::uint64_t count = variables::Secret::inner_elements_count(value).value_or(1);
    ASSERT_EQ(count, leaves.size()) << name;
    to_mask.emplace(SecretReferenceIdentifier{name, reference_id, 0}, encoded->at(name));
    for (std::uint64_t offset = 0; offset < leaves.size(); ++offset) {
      std::vector<Int> leaf_factors;
      std::vector<variables::EncodedBlindingFactorShares> encoded_shares(parties);
      for (std::size_t e = 0; e < leaves[offset].size(); ++e) {
        const Int r = e == 0 && offset == 0 && name == "int_zero" ? Int(2) * w.p - 1 : model.factor();
        leaf_factors.push_back(r);
        const auto shares = model.share_factor(r);
        for (std::size_t j = 0; j < parties; ++j) encoded_shares[j].shares.push_back(shares[j]);
      }
      factors[name].push_back(std::move(leaf_factors));
      for (std::size_t j = 0; j < parties; ++j) {
        // The wire form, as a node sends it.
        const auto bytes = serde::compact::encode(encoded_shares[j]);
        ASSERT_TRUE(bytes);
        auto received = serde::compact::decode<variables::EncodedBlindingFactorShares>(*bytes);
        ASSERT_TRUE(received);
        auto decoded = variables::BlindingFactorShares<S>::try_from_encoded(*received);
        ASSERT_TRUE(decoded);
        party_maps[j].emplace(SecretReferenceIdentifier{name, reference_id, offset}, std::move(*decoded));
      }
    }
    ++reference_id;
  }
  // The answers arrive in some order other than the parties'.
  variables::particle::PartyShareList<M> answers;
  for (std::size_t j = parties; j-- > 0;) answers.emplace_back(model.parties()[j], std::move(party_maps[j]));

  auto sharer = shamir::ShamirSecretSharer<M>::make(model.parties().front(), degree, model.parties());
  ASSERT_TRUE(sharer);
  auto particles = variables::particle::create_party_particles<M>(std::move(answers), to_mask, *sharer);
  ASSERT_TRUE(particles) << particles.error().display();
  ASSERT_EQ(particles->size(), secrets.size());

  auto wire = variables::EncodedParticles::try_from_particles<M>(*particles);
  ASSERT_TRUE(wire) << wire.error().display();
  // The signed bytes: read back with the fixed-width encoding, the trees are the same.
  const auto signed_bytes = serde::fixed::encode(*wire);
  ASSERT_TRUE(signed_bytes);
  auto reread = serde::fixed::decode<variables::EncodedParticles>(*signed_bytes);
  ASSERT_TRUE(reread);
  ASSERT_EQ(test_util::fixed_hex(*reread), core::to_hex(*signed_bytes));

  reference_id = 1;
  for (const auto& [name, value] : secrets) {
    SCOPED_TRACE(name);
    const SecretReferenceIdentifier key{name, reference_id++, 0};
    const auto& tree = reread->particles.at(key);
    // Every secret leaf became a particle leaf of the same primitive.
    auto particle_type = tree.to_type().to_shape();
    auto secret_type = value.to_type().to_shape();
    EXPECT_EQ(basic_types::TypeShape::map_leaves(secret_type, basic_types::Visibility::ShamirParticle,
                                                 [](const basic_types::TypeShape& leaf) {
                                                   return leaf.leaf_primitive() != basic_types::PrimitiveKind::Blob;
                                                 }),
              particle_type);

    std::vector<std::vector<Int>> expected;
    expected_leaves(model, value, expected);
    std::vector<Int> flat_expected, flat_factors;
    for (const auto& leaf : expected) flat_expected.insert(flat_expected.end(), leaf.begin(), leaf.end());
    for (const auto& leaf : factors.at(name)) flat_factors.insert(flat_factors.end(), leaf.begin(), leaf.end());
    auto particle_leaves = basic_types::EncodedParticleValue(tree).into_underlying_values();
    ASSERT_EQ(particle_leaves.size(), flat_expected.size());
    for (std::size_t i = 0; i < particle_leaves.size(); ++i) {
      ASSERT_EQ(particle_leaves[i].number.modulo, w.safe_tag);
      ASSERT_EQ(particle_leaves[i].number.value.size(), w.bytes);
      const auto& le = particle_leaves[i].number.value;
      const Int y = dealer_model::from_le(std::vector<std::uint8_t>(le.begin(), le.end()));
      EXPECT_EQ(model.unmask(y, flat_factors[i]), flat_expected[i]) << "element " << i;
      // And the model's own masking agrees with the client's.
      EXPECT_EQ(model.mask(flat_expected[i], flat_factors[i]), y) << "element " << i;
    }

    // The retrieve road: decode the tree, unmask it with the factors, decode the secret.
    auto decoded_tree = variables::particle::decode_particle_tree<M>(tree);
    ASSERT_TRUE(decoded_tree);
    std::vector<std::vector<Factor>> masks;
    for (const auto& leaf : factors.at(name)) {
      std::vector<Factor> mask;
      for (const Int& r : leaf) {
        auto f = Factor::from_le_bytes(dealer_model::to_le(r, w.bytes));
        mask.push_back(*f);
      }
      masks.push_back(std::move(mask));
    }
    variables::MaskSequence<M> sequence(masks);
    auto restored = variables::secret::encoded::unmask_particles<M>(*decoded_tree, sequence);
    ASSERT_TRUE(restored) << restored.error().display();
    auto user = variables::encoders::decode_secret<M>(*restored);
    ASSERT_TRUE(user);
    // The particle form does not keep the non-zero marking.
    if (name == "non_zero_int") {
      EXPECT_EQ(test_util::fixed_hex(*user), test_util::fixed_hex(UserValue::new_secret_integer(SecretInt(-12345))));
    } else if (name == "non_zero_uint") {
      EXPECT_EQ(test_util::fixed_hex(*user),
                test_util::fixed_hex(UserValue::new_secret_unsigned_integer(SecretUint(77))));
    } else {
      EXPECT_EQ(test_util::fixed_hex(*user), test_util::fixed_hex(value));
    }
  }
}

TEST(DealerModel, ParticlesUnmaskToTheEncodedSecrets64) {
  run_dealer<math::U64SafePrime>(5, 2, 1);
  run_dealer<math::U64SafePrime>(3, 1, 2);
}
TEST(DealerModel, ParticlesUnmaskToTheEncodedSecrets128) { run_dealer<math::U128SafePrime>(5, 2, 3); }
TEST(DealerModel, ParticlesUnmaskToTheEncodedSecrets256) { run_dealer<math::U256SafePrime>(4, 1, 4); }

// Secret booleans have no encoding: the encoder refuses them, naming the leaf without its value.
TEST(DealerModel, SecretBooleansAreRefused) {
  std::map<std::string, UserValue> secrets;
  secrets.emplace("flag", UserValue::new_secret_boolean(true));
  auto encoded = variables::encoders::encode_secrets<math::U64SafePrime>(secrets);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().display(), "not implemented: SecretBoolean(<hidden>) secret is unimplemented");
}

}  // namespace
