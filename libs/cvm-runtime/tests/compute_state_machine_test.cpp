/*
 * Checks the wire forms and debug texts of the two compute state machine messages, which share the
 * SetParticles payload. One template runs the same byte-level checks on both types, in the fixed
 * and the compact form, with sample() as the non-empty payload.
 */
#include <gtest/gtest.h>

#include "core/hex.hpp"
#include "cvm_runtime/messages/compute_state_machine.hpp"
#include "serde/serde.hpp"

namespace {

using cvm_runtime::messages::SetParticles;
using cvm_runtime::messages::StoreComputeStateMachineMessage;
using cvm_runtime::messages::UpdateComputeStateMachineMessage;
using execution_engine::jit_compiler::SecretReferenceIdentifier;
using M = math::U64SafePrime;

// One particle, a Shamir unsigned integer of value 6 under the 64-bit safe prime, encoded for
// transport. Callers rely on repeated calls giving the same bytes.
variables::EncodedParticles sample() {
  variables::Particles<M> particles;
  particles.emplace(SecretReferenceIdentifier{"a", 2, 0},
                    variables::ParticleTree<M>::new_shamir_particle_unsigned_integer(
                        variables::UnitParticle<M>(math::ModularNumber<M>::from_u64(6))));
  return *variables::EncodedParticles::try_from_particles<M>(particles);
}

template <class Message>
void expect_forms() {
  const Message empty{SetParticles{}};
  // A 4-byte variant index of 0 followed by an 8-byte particle count of 0. The compact form below
  // needs one byte for each.
  EXPECT_EQ(core::to_hex(*serde::fixed::encode(empty)),
            "00000000"
            "0000000000000000");
  EXPECT_EQ(core::to_hex(*serde::compact::encode(empty)), "0000");

  const Message message{SetParticles{sample()}};
  const auto fixed = *serde::fixed::encode(message);
  const auto compact = *serde::compact::encode(message);
  // The variant index, then exactly the particles' own bytes in the same form.
  EXPECT_EQ(core::to_hex(fixed), "00000000" + core::to_hex(*serde::fixed::encode(sample())));
  EXPECT_EQ(core::to_hex(compact), "00" + core::to_hex(*serde::compact::encode(sample())));

  auto back = serde::fixed::decode<Message>(fixed);
  ASSERT_TRUE(back) << back.error().display();
  // Compares bytes after encoding again, so the round trip is checked down to the wire.
  EXPECT_EQ(*serde::fixed::encode(*back), fixed);
  auto back_compact = serde::compact::decode<Message>(compact);
  ASSERT_TRUE(back_compact) << back_compact.error().display();
  EXPECT_EQ(*serde::compact::encode(*back_compact), compact);

  // Index 1 is the first one past the single variant, and both forms must refuse it with the same
  // text.
  EXPECT_EQ(serde::fixed::decode<Message>(*core::from_hex("01000000")).error().display(),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  EXPECT_EQ(serde::compact::decode<Message>(*core::from_hex("01")).error().display(),
            "invalid value: integer `1`, expected variant index 0 <= i < 1");
  // Each proper prefix, the empty one included, must be refused: a cut message may never pass for
  // a shorter valid one.
  for (std::size_t n = 0; n < fixed.size(); ++n) EXPECT_FALSE(serde::fixed::decode<Message>(std::span(fixed).first(n)));
}

TEST(ComputeStateMachineMessages, BothFormsStartWithTheVariantIndexAndRoundTrip) {
  expect_forms<StoreComputeStateMachineMessage>();
  expect_forms<UpdateComputeStateMachineMessage>();
}

// The debug text may show how many particles there are, but not their identifiers or values.
TEST(ComputeStateMachineMessages, DebugFormsHideTheParticles) {
  const StoreComputeStateMachineMessage store{SetParticles{sample()}};
  EXPECT_EQ(store.debug(), "StoreComputeStateMachineMessage::SetParticles(<1 particles>)");
  const UpdateComputeStateMachineMessage update{SetParticles{}};
  EXPECT_EQ(update.debug(), "UpdateComputeStateMachineMessage::SetParticles(<0 particles>)");
}

}  // namespace
