/*
 * Runs the secret, particle and output templates with the 64-, 128- and 256-bit safe primes, so
 * that they must compile and link at each width. One function chains the calls where a result can
 * feed the next and passes empty collections elsewhere.
 */
#include <gtest/gtest.h>

#include "variables/outputs/party_output.hpp"
#include "variables/outputs/recovered_output.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace {
template <class M>
void instantiate() {
  using namespace variables;
  basic_types::UserValue v = basic_types::UserValue::new_secret_integer(basic_types::QuonInt(5));
  auto e = encoders::encode_secret<M>(v);
  ASSERT_TRUE(e);
  auto d = encoders::decode_secret<M>(*e);
  ASSERT_TRUE(d);
  MaskSequence<M> masks;
  // The masks are empty while the encoded secret holds an integer that needs one, so this call
  // must fail.
  auto p = secret::encoded::mask_into_particles<M>(*e, masks);
  EXPECT_FALSE(p);
  Particles<M> particles;
  auto enc = EncodedParticles::try_from_particles<M>(particles);
  ASSERT_TRUE(enc);
  // The smallest sharer: one party, itself the local one, with degree 0.
  auto sharer = shamir::ShamirSecretSharer<M>::make(basic_types::PartyId({1}), 0, {basic_types::PartyId({1})});
  ASSERT_TRUE(sharer);
  auto c = particle::create_party_particles<M>({}, {}, *sharer);
  EXPECT_TRUE(c);
  auto r = party_output::recover_outputs<M>(*sharer, {});
  EXPECT_TRUE(r);
  auto o = recovered_output::decode_recovered_outputs<M>(*r);
  EXPECT_TRUE(o);
  auto po = party_output::decode_party_outputs<M>({});
  EXPECT_TRUE(po);
  ParticleTree<M> t;
  auto te = particle::encode_particle_tree<M>(t);
  EXPECT_TRUE(te);
  auto td = particle::decode_particle_tree<M>(*te);
  EXPECT_TRUE(td);
  auto un = secret::encoded::unmask_particles<M>(*td, masks);
  EXPECT_TRUE(un);
}
TEST(Instantiate, AllWidths) {
  instantiate<math::U64SafePrime>();
  instantiate<math::U128SafePrime>();
  instantiate<math::U256SafePrime>();
}
}  // namespace
