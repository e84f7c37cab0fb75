/*
 * Checks particles from the single number up to the masking of whole secrets. The first tests
 * convert particles and particle trees to their encoded form and back, and pin the byte order of
 * the form that gets signed. The later ones use `Scene`, which deals blinding factors from the
 * model, remembers the true factors, and hands out the parties' shares as answers.
 * `create_party_particles` gets those answers with the encoded secrets and a sharer, and the
 * result is unmasked with the remembered factors to see whether the secret comes back. Factors
 * have to be dealt before the answers are listed, because a list is a copy of what was dealt so
 * far.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "dealer_model.hpp"
#include "test_util.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"

namespace {

using basic_types::EncodedUnitParticle;
using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;
using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using variables::EncodedParticleTree;
using variables::ParticleCreationError;
using variables::SecretReferenceIdentifier;
namespace particle = variables::particle;

using M = U64SafePrime;
using Tree = variables::ParticleTree<M>;
using Unit = variables::UnitParticle<M>;

TEST(UnitParticle, EncodeAndDecode) {
  // A 128-bit particle in a file that otherwise works at 64 bits, so the same encoded number can
  // be read back at its own width and refused at the other.
  const variables::UnitParticle<U128SafePrime> one(math::ModularNumber<U128SafePrime>::one());
  const EncodedUnitParticle encoded = one.encode();
  EXPECT_EQ(encoded.number.modulo, math::EncodedModulo::U128SafePrime);
  // The number is written little-endian over the full 16 bytes of the width, so one is a 01
  // followed by fifteen zero bytes.
  EXPECT_EQ(core::to_hex(encoded.number.value), "01000000000000000000000000000000");
  EXPECT_EQ(*variables::UnitParticle<U128SafePrime>::try_from_encoded(encoded), one);
  // The refusal rests on the modulus tag: the value one would fit the 64-bit prime just as well.
  EXPECT_EQ(Unit::try_from_encoded(encoded).error(), math::ModularDecodingError::modulo_mismatch());
  // The wire record adds nothing around the number.
  EXPECT_EQ(test_util::compact_hex(encoded), test_util::compact_hex(encoded.number));
  EXPECT_EQ(test_util::fixed_hex(encoded), test_util::fixed_hex(encoded.number));
  // The debug text must hide the number, so that logging a particle does not reveal it.
  EXPECT_EQ(one.debug(), "UnitParticle(<hidden>)");
}

TEST(ParticleTree, NodeConversions) {
  // Empty blobs and arrays keep their size and inner type; booleans stay booleans.
  std::vector<Tree> trees;
  // No particles but a recorded size of 9: the size has to travel as a field of its own, as it
  // cannot be worked out from an empty list.
  trees.push_back(Tree::new_secret_blob({{}, 9}));
  // With no elements to take a type from, the inner type survives only if it is carried along with
  // the array.
  trees.push_back(*Tree::new_array(QuonType::shamir_particle_integer(), {}));
  trees.push_back(Tree::new_shamir_particle_boolean(Unit(math::ModularNumber<M>::from_u64(3))));
  trees.push_back(*Tree::new_array(QuonType::shamir_particle_boolean(),
                                   {Tree::new_shamir_particle_boolean(Unit(math::ModularNumber<M>::from_u64(4)))}));
  trees.push_back(Tree::new_tuple(Tree::new_shamir_particle_unsigned_integer(Unit(math::ModularNumber<M>::from_u64(5))),
                                  Tree::new_secret_blob({{Unit(math::ModularNumber<M>::from_u64(6))}, 2})));
  // The negated 6 stands for the prime minus 6, so this blob has a number near the top of the
  // range beside small ones.
  trees.push_back(
      Tree::new_secret_blob({{Unit(math::ModularNumber<M>::from_u64(6)), Unit(math::ModularNumber<M>::one()),
                              Unit(math::ModularNumber<M>::from_u64(6).neg())},
                             20}));
  for (const auto& tree : trees) {
    SCOPED_TRACE(tree.to_type().debug());
    auto encoded = particle::encode_particle_tree<M>(tree);
    ASSERT_TRUE(encoded);
    // Compares types before the codec is involved, which separates a fault in the tree conversion
    // from one in the wire form.
    EXPECT_EQ(encoded->to_type(), tree.to_type());
    // Through the message codec and back.
    auto received = serde::compact::decode<EncodedParticleTree>(*serde::compact::encode(*encoded));
    ASSERT_TRUE(received);
    auto decoded = particle::decode_particle_tree<M>(*received);
    ASSERT_TRUE(decoded);
    // The decoded tree is encoded again and compared as bytes, which covers values, sizes and
    // nesting in one check.
    EXPECT_EQ(test_util::fixed_hex(*particle::encode_particle_tree<M>(*decoded)), test_util::fixed_hex(*encoded));
  }
  auto blob = *particle::decode_particle_tree<M>(*particle::encode_particle_tree<M>(trees[0]));
  // This path skips the codec, so it shows that the conversions themselves keep the size of an
  // empty blob.
  EXPECT_EQ(blob.get_if<QuonValueKind::SecretBlob>()->unencoded_size, 9u);
}

TEST(ParticleTree, Refusals) {
  // A secret integer in clear is not a particle kind, although the tree type can hold such a leaf.
  // The error text names the kind and keeps the number hidden.
  const Tree secret_leaf = Tree::new_secret_integer(Unit(math::ModularNumber<M>::one()));
  auto encoded = particle::encode_particle_tree<M>(secret_leaf);
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().display(), "not implemented: SecretInteger(<hidden>) particle is unimplemented");

  // The encoded tree type carries no width, so a 256-bit particle fits into it and the mismatch
  // comes to light when it is decoded for the 64-bit prime.
  const EncodedParticleTree wide = EncodedParticleTree::new_shamir_particle_unsigned_integer(
      variables::UnitParticle<U256SafePrime>(math::ModularNumber<U256SafePrime>::one()).encode());
  auto decoded = particle::decode_particle_tree<M>(wide);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "modular number decoding failed");
  // Blob particles of another width, all of them or one among others, are refused as a leaf is.
  for (const bool all : {true, false}) {
    SCOPED_TRACE(all ? "every particle wide" : "one particle wide");
    std::vector<basic_types::EncodedUnitParticle> units(3, Unit(math::ModularNumber<M>::from_u64(7)).encode());
    const auto wide_unit = variables::UnitParticle<U256SafePrime>(math::ModularNumber<U256SafePrime>::one()).encode();
    // Replaces units 0 to 2 when all are wide, otherwise just unit 1. The middle place matters: a
    // decoder that looked at the first or last particle alone would miss it.
    for (std::size_t i = all ? 0 : 1; i < (all ? units.size() : 2); ++i) units[i] = wide_unit;
    const auto blob = EncodedParticleTree::new_secret_blob(
        basic_types::BlobPrimitiveType<basic_types::EncodedUnitParticle>::make(units, 21));
    auto refused = particle::decode_particle_tree<M>(blob);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "modular number decoding failed");
  }

  // A tuple node that received one result.
  const Tree tuple =
      Tree::new_tuple(Tree::new_shamir_particle_integer(Unit()), Tree::new_shamir_particle_integer(Unit()));
  // A stack entry pairs a node with the results of its children. A tuple needs two, so calling the
  // node function directly with one reaches a state that converting a whole tree would not
  // produce.
  variables::encoders::StackEntry<variables::ParticleTypes<M>, variables::EncodedParticleTypes> entry{&tuple, {}};
  entry.results.push_back(EncodedParticleTree::new_shamir_particle_integer(Unit().encode()));
  EXPECT_EQ(particle::encode_particle_node<M>(std::move(entry)).error().display(), "out of bounds");
  // Kept in a named variable because the entry below stores its address; a temporary would be gone
  // by the time the node is read.
  const EncodedParticleTree encoded_tuple = *particle::encode_particle_tree<M>(tuple);
  variables::encoders::StackEntry<variables::EncodedParticleTypes, variables::ParticleTypes<M>> back{&encoded_tuple,
                                                                                                     {}};
  back.results.push_back(Tree::new_shamir_particle_integer(Unit()));
  EXPECT_EQ(particle::decode_particle_node<M>(std::move(back)).error().display(), "out of bounds");
}

TEST(EncodedParticles, SignedBytesAreInReferenceOrder) {
  variables::Particles<M> none;
  // With no particles the bytes are just the eight-byte count, zero.
  EXPECT_EQ(test_util::fixed_hex(*variables::EncodedParticles::try_from_particles<M>(none)), "0000000000000000");

  variables::Particles<M> particles;
  // Added in the reverse of the expected order, "b" before "a", so that insertion order cannot
  // pass for the sorted one.
  particles.emplace(SecretReferenceIdentifier{"b", 1, 0},
                    Tree::new_shamir_particle_integer(Unit(math::ModularNumber<M>::from_u64(5))));
  particles.emplace(SecretReferenceIdentifier{"a", 2, 0},
                    Tree::new_shamir_particle_unsigned_integer(Unit(math::ModularNumber<M>::from_u64(6))));
  const std::string entry_a =
      "0100000000000000"
      "61"
      "0200000000000000"
      "0000000000000000"  // key
      "0d000000"
      "0800000000000000"
      "0600000000000000"
      "00000000";  // ShamirParticleUnsignedInteger
  const std::string entry_b =
      "0100000000000000"
      "62"
      "0100000000000000"
      "0000000000000000"
      "0c000000"
      "0800000000000000"
      "0500000000000000"
      "00000000";
  // The entry for "a" comes first although its reference id 2 is greater than the 1 of "b": the
  // name is compared before the id. Since these bytes get signed, both sides must arrive at the
  // same order.
  EXPECT_EQ(test_util::fixed_hex(*variables::EncodedParticles::try_from_particles<M>(particles)),
            "0200000000000000" + entry_a + entry_b);
}

// A small dealer scene: three parties, degree 1; the model's factors and each party's shares.
struct Scene {
  // Eight bytes of width to match the 64-bit `M`, three parties and degree 1. `sharer` repeats the
  // degree, and the loops below repeat the party count, so a change here has to be made there as
  // well.
  dealer_model::Model model{8, 3, 1, 99};
  // The true factors, one per element of a reference, kept so that a test can unmask without going
  // through recovery.
  std::map<SecretReferenceIdentifier, std::vector<Int>> factors;
  // Each party's shares by reference, as the scene is set up; `list` gives them as answers.
  using Shares = variables::BlindingFactorShares<math::U64SophiePrime>;
  std::vector<std::map<SecretReferenceIdentifier, Shares>> maps =
      std::vector<std::map<SecretReferenceIdentifier, Shares>>(3);

  // Draws `elements` factors for `ref` and gives each party its shares of them in the same order.
  // A second call for a reference replaces the parties' shares but appends to `factors`, so tests
  // that unmask deal a reference once.
  void shares(const SecretReferenceIdentifier& ref, std::size_t elements) {
    std::vector<variables::EncodedBlindingFactorShares> encoded(3);
    for (std::size_t e = 0; e < elements; ++e) {
      const Int r = model.factor();
      factors[ref].push_back(r);
      auto s = model.share_factor(r);
      // One factor gives one share to each party, so position e in a party's list belongs to
      // factor e. Recovery combines the parties' lists position by position and relies on this.
      for (std::size_t j = 0; j < 3; ++j) encoded[j].shares.push_back(s[j]);
    }
    for (std::size_t j = 0; j < 3; ++j)
      maps[j].insert_or_assign(ref,
                               *variables::BlindingFactorShares<math::U64SophiePrime>::try_from_encoded(encoded[j]));
  }
  // Copies the maps as they stand, in the model's party order. Later calls of `shares` or edits of
  // `maps` do not reach a list already made. Since the maps are sorted, the answers name their
  // references in the same order.
  particle::PartyShareList<M> list() const {
    particle::PartyShareList<M> out;
    for (std::size_t j = 0; j < 3; ++j) {
      particle::PartySharesByReference<M> answer;
      for (const auto& [ref, shares] : maps[j]) answer.emplace(ref, shares);
      out.emplace_back(model.parties()[j], std::move(answer));
    }
    return out;
  }
  // Built for the model's own parties and degree, so that it recovers exactly what the model
  // dealt.
  shamir::ShamirSecretSharer<M> sharer() const {
    return *shamir::ShamirSecretSharer<M>::make(model.parties()[0], 1, model.parties());
  }
};

// Encodes the signed integers 10, 11, 12 and so on as one array secret. They differ by position,
// so a leaf that ends up in the wrong place is seen after unmasking.
basic_types::EncodedSecret int_array(std::size_t n) {
  std::vector<UserValue> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(UserValue::new_secret_integer(SecretInt(static_cast<int>(i) + 10)));
  return *variables::encoders::encode_secret<M>(*UserValue::new_array(QuonType::secret_integer(), std::move(v)));
}

TEST(CreatePartyParticles, ReferencesAreMaskedInOffsetOrder) {
  Scene scene;
  // The leaves of one secret have references that differ in the offset, one factor each. They are
  // dealt as 2, 0, 1 so that neither dealing order nor luck puts them right.
  for (std::uint64_t offset : {2, 0, 1}) scene.shares({"s", 7, offset}, 1);
  particle::Secrets secrets{{{"s", 7, 0}, int_array(3)}};
  auto particles = particle::create_party_particles<M>(scene.list(), secrets, scene.sharer());
  ASSERT_TRUE(particles) << particles.error().display();
  // Three references went in, but there is one secret, so one particle tree comes out, under the
  // reference with offset 0.
  ASSERT_EQ(particles->size(), 1u);
  const auto& tree = particles->at({"s", 7, 0});
  auto leaves = variables::ParticleTree<M>(tree).into_underlying_values();
  ASSERT_EQ(leaves.size(), 3u);
  for (std::uint64_t i = 0; i < 3; ++i) {
    const Int y = dealer_model::from_le(leaves[i].number.into_le_bytes());
    // Leaf i must open with the factor of offset i, giving 10, 11 and 12. Leaf 1 masked with the
    // factor of offset 2 would not unmask to 11.
    EXPECT_EQ(scene.model.unmask(y, scene.factors.at({"s", 7, i})[0]), Int(10 + i));
  }
}

// Several secrets at once, names and reference ids interleaved ("a" < "ab" < "b"; id 1 < id 2),
// shares given in scrambled order: every secret gets its own factors, in offset order.
TEST(CreatePartyParticles, SeveralSecretsKeepTheirOwnFactors) {
  Scene scene;
  const std::vector<std::pair<SecretReferenceIdentifier, std::size_t>> secrets_and_leaves = {
      {{"b", 1, 0}, 2}, {{"a", 2, 0}, 3}, {{"ab", 1, 0}, 1}, {{"a", 1, 0}, 2}};
  // Going through the offsets outermost and downwards mixes the secrets. Offset 2 exists just for
  // the three-leaf secret, offset 1 for three of the four, offset 0 for all, which makes eight
  // references.
  for (std::uint64_t offset : {2, 1, 0})
    for (const auto& [base, leaves] : secrets_and_leaves)
      if (offset < leaves) scene.shares({base.input_name, base.reference_id, offset}, 1);
  // As built, every answer lists its references in the same order; then one answer in another.
  for (const bool reordered : {false, true}) {
    SCOPED_TRACE(reordered ? "one answer in another order" : "answers in the same order");
    auto list = scene.list();
    if (reordered) {
      particle::PartySharesByReference<M> other;
      // Party 1 lists the same references backwards. Shares must therefore be matched by
      // reference, since the same position now means different references for different parties.
      for (auto at = scene.maps[1].rbegin(); at != scene.maps[1].rend(); ++at) other.emplace(at->first, at->second);
      list[1].second = std::move(other);
    }
    particle::Secrets secrets;
    // The arrays all begin at 10, so their clear values do not tell the secrets apart. What does
    // is the factor: with another secret's factor the unmasking below would miss its number.
    for (const auto& [base, leaves] : secrets_and_leaves) secrets.emplace(base, int_array(leaves));
    auto particles = particle::create_party_particles<M>(std::move(list), std::move(secrets), scene.sharer());
    ASSERT_TRUE(particles) << particles.error().display();
    ASSERT_EQ(particles->size(), secrets_and_leaves.size());
    for (const auto& [base, leaves] : secrets_and_leaves) {
      SCOPED_TRACE(base.debug());
      auto values = variables::ParticleTree<M>(particles->at(base)).into_underlying_values();
      ASSERT_EQ(values.size(), leaves);
      for (std::uint64_t i = 0; i < leaves; ++i) {
        const Int y = dealer_model::from_le(values[i].number.into_le_bytes());
        // Looks the factor up by the secret's own name and id with the leaf's index as offset,
        // which ties each leaf to one dealt reference.
        EXPECT_EQ(scene.model.unmask(y, scene.factors.at({base.input_name, base.reference_id, i})[0]), Int(10 + i));
      }
    }
  }
}

// Answers whose lists of many shares are kept in their wire bytes (`emplace_canonical`) give the
// particles that the same answers held decoded give, whichever parties keep them so and in
// whichever order an answer lists its references; the blob's particles unmask, under the model's
// own factors, to its chunks plus one. A share of the blob off the polynomial is refused either way.
TEST(CreatePartyParticles, SharesKeptInTheirBytesGiveTheParticlesOfDecodedOnes) {
  constexpr std::size_t chunk = variables::encoders::blob_chunk_size<M>();
  // One byte past three chunks makes four particles, the last one holding a single byte.
  std::vector<std::uint8_t> blob(3 * chunk + 1);
  // The cast keeps the low eight bits, so the pattern wraps: byte 0 is 247, byte 19 is 247 − 13·19
  // = 0 and byte 20 is 243.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(0xf7 - 13 * i);
  const SecretReferenceIdentifier blob_ref{"blob", 3, 0};
  Scene scene;
  // The blob is one leaf, so its four factors lie under one reference. The integer array below has
  // one reference per leaf with one factor each, so both layouts occur in the same run.
  scene.shares(blob_ref, 4);
  for (std::uint64_t offset : {0, 1}) scene.shares({"n", 1, offset}, 1);
  // Builds the secrets anew on each call, as every run of `create_party_particles` is given its
  // own.
  const auto secrets = [&] {
    particle::Secrets out;
    out.emplace(blob_ref, *variables::encoders::encode_secret<M>(
                              UserValue::new_secret_blob(core::WipedBytes(blob.begin(), blob.end()))));
    out.emplace(SecretReferenceIdentifier{"n", 1, 0}, int_array(2));
    return out;
  };
  // Party j's answer from its wire form: kept in its bytes where it can be when `in_bytes`, with
  // share `corrupt` of the blob's list moved off the polynomial when it is set.
  const auto answer = [&](std::size_t j, bool in_bytes, bool reversed, std::optional<std::size_t> corrupt) {
    std::vector<std::pair<SecretReferenceIdentifier, variables::EncodedBlindingFactorShares>> lists;
    for (const auto& [ref, shares] : scene.maps[j]) {
      variables::EncodedBlindingFactorShares encoded;
      for (const auto& t : shares.shares())
        encoded.shares.push_back(math::EncodedRingTuple{t.prime_element.encode(), t.binary_ext_element.value()});
      // Flips the lowest bit of the binary part and leaves the prime part alone. With three
      // parties at degree 1 there is one share to spare, which is enough for the altered one to be
      // noticed.
      if (corrupt && ref == blob_ref) encoded.shares.modify(*corrupt, [](auto& t) { t.binary_ext_element ^= 1; });
      lists.emplace_back(ref, std::move(encoded));
    }
    // Reversed before the lists are added, so the order in which the answer receives its
    // references changes and not their contents.
    if (reversed) std::reverse(lists.begin(), lists.end());
    particle::PartySharesByReference<M> out;
    for (auto& [ref, encoded] : lists)
      EXPECT_TRUE(in_bytes ? *out.emplace_canonical(ref, std::move(encoded)) : *out.emplace_encoded(ref, encoded));
    // Makes sure the two modes really differ; otherwise the comparison further down could pass
    // with both runs taking the same path.
    EXPECT_EQ(out.has_bytes(), in_bytes);
    return out;
  };
  // Bit j: party j keeps its lists in their bytes.
  const auto answers = [&](unsigned in_bytes, bool reversed, std::optional<std::size_t> corrupt) {
    // Reversal touches party 1 and corruption party 2. For example, `in_bytes` 6 is binary 110:
    // parties 1 and 2 keep their bytes while party 0 is decoded.
    particle::PartyShareList<M> list;
    for (std::size_t j = 0; j < 3; ++j)
      list.emplace_back(scene.model.parties()[j],
                        answer(j, (in_bytes >> j) & 1, reversed && j == 1, j == 2 ? corrupt : std::nullopt));
    return list;
  };
  // The run with everything decoded is the reference. It is checked against the model below, so
  // the later runs can be compared with it as bytes.
  const auto decoded = particle::create_party_particles<M>(answers(0, false, std::nullopt), secrets(), scene.sharer());
  ASSERT_TRUE(decoded) << decoded.error().display();
  const auto expected = test_util::fixed_hex(*variables::EncodedParticles::try_from_particles<M>(*decoded));
  const auto values = variables::ParticleTree<M>(decoded->at(blob_ref)).into_underlying_values();
  ASSERT_EQ(values.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = i * chunk;
    // The end is cut at the blob's size: chunk 3 starts at 3·chunk and holds one byte.
    const std::vector<std::uint8_t> chunk_bytes(blob.begin() + at, blob.begin() + std::min(blob.size(), at + chunk));
    const Int y = dealer_model::from_le(values[i].number.into_le_bytes());
    // The added one comes from the blob encoding, so an all-zero chunk is masked as one rather
    // than zero.
    EXPECT_EQ(scene.model.unmask(y, scene.factors.at(blob_ref)[i]), dealer_model::from_le(chunk_bytes) + 1) << i;
  }
  // Covers all parties in bytes, each party alone, and a pair. The corrupted party 2 is thus met
  // both in its bytes (7, 4, 6) and decoded (1, 2).
  for (const unsigned in_bytes : {7u, 1u, 2u, 4u, 6u}) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE("in bytes " + std::to_string(in_bytes) + (reversed ? ", one answer reversed" : ""));
      auto particles =
          particle::create_party_particles<M>(answers(in_bytes, reversed, std::nullopt), secrets(), scene.sharer());
      ASSERT_TRUE(particles) << particles.error().display();
      EXPECT_EQ(test_util::fixed_hex(*variables::EncodedParticles::try_from_particles<M>(*particles)), expected);
      // The first and the last of the blob's four shares, so a check that covers just part of the
      // list would let one of them through.
      for (const std::size_t corrupt : {0u, 3u}) {
        auto refused =
            particle::create_party_particles<M>(answers(in_bytes, reversed, corrupt), secrets(), scene.sharer());
        ASSERT_FALSE(refused) << corrupt;
        EXPECT_EQ(refused.error().display(),
                  "failed to reconstruct blinding factors: recovery: the shares of the parties do not lie on one "
                  "polynomial of the cluster's degree");
      }
    }
  }
}

// Each row starts from a fresh scene, sets up one inconsistency between answers, secrets and
// cluster, and pins the exact error text. The texts tell causes apart, so a row also shows which
// check gives the answer.
TEST(CreatePartyParticles, RefusalsTable) {
  struct Case {
    std::string name;
    std::function<void(Scene&, particle::PartyShareList<M>&, particle::Secrets&)> setup;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no shares for a secret",
       [](Scene&, particle::PartyShareList<M>&, particle::Secrets& t) {
         // The list stays empty: a secret is there to be masked, but no party has answered.
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "missing blinding factors for secret: s"},
      {"shares for some elements only",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         // Offsets 0 and 1 are in place and just the last leaf's is absent, which counts as
         // missing factors. The row with a gap has two references as well but gets the other text.
         sc.shares({"s", 7, 1}, 1);
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(3));
       },
       "missing blinding factors for secret: s"},
      {"a party without shares for one reference",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         // Party 1 still answers, but with no references. The other two shares would be enough for
         // degree 1, yet the reference counts as missing.
         sc.maps[1].clear();
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "missing blinding factors for secret: s"},
      {"an offset beyond the secret's leaves",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         // One reference for one leaf, so the counts agree and the offset 5 itself has to be
         // compared with the leaf's 0.
         sc.shares({"s", 7, 5}, 1);
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "blinding factor offsets do not match the elements of secret: s"},
      {"offsets with a gap",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         // Offsets 0 and 2 for three leaves: offset 2 is within range, but the second reference in
         // order should be offset 1.
         sc.shares({"s", 7, 2}, 1);
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(3));
       },
       "blinding factor offsets do not match the elements of secret: s"},
      {"shares without a secret",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets&) {
         // The reverse of the first row: factors arrive for an input that has no secret to mask.
         sc.shares({"x", 1, 0}, 1);
         l = sc.list();
       },
       "failed to find input blinding factors: x"},
      {"a party answering twice",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         l = sc.list();
         // The repeated answer is an exact copy, so its content gives no ground for refusal; the
         // party id alone does. The expected text takes that id from another `Scene`, which relies
         // on the model giving its first party the same id each time.
         l.push_back(l.front());
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "duplicate blinding factor shares from party " + Scene().model.parties()[0].to_base58()},
      {"a party outside the cluster",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         l = sc.list();
         // The shares are genuine and just the id is replaced by one the sharer does not know, so
         // the error comes from recovery and carries its prefix.
         l[2].first = basic_types::PartyId({1, 2, 3});
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "failed to reconstruct blinding factors: recovery: party not found"},
      {"one party's shares of a reference shorter than the others'",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         sc.shares({"s", 7, 0}, 1);
         sc.shares({"s", 7, 1}, 1);
         // Keeps party 1's list of one share, deals the reference again with two, then puts the
         // short list back. Parties 0 and 2 now hold two shares and party 1 holds one.
         const auto shorter = sc.maps[1].at({"s", 7, 1});
         sc.shares({"s", 7, 1}, 2);
         sc.maps[1].insert_or_assign({"s", 7, 1}, shorter);
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(2));
       },
       "failed to reconstruct blinding factors: recovery: share count mismatch"},
      {"a factor vector of the wrong length",
       [](Scene& sc, particle::PartyShareList<M>& l, particle::Secrets& t) {
         // The parties agree on two factors, so recovery succeeds. The mismatch shows when
         // masking, where two masks meet the single chunk of the leaf.
         sc.shares({"s", 7, 0}, 2);
         l = sc.list();
         t.emplace(SecretReferenceIdentifier{"s", 7, 0}, int_array(1));
       },
       "failed to mask secret: the number of masks doesn't match the chunk count"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    particle::PartyShareList<M> list;
    particle::Secrets secrets;
    // The setup fills the list itself, after changing the scene, because `list` does not follow
    // later changes.
    c.setup(scene, list, secrets);
    auto particles = particle::create_party_particles<M>(std::move(list), std::move(secrets), scene.sharer());
    ASSERT_FALSE(particles);
    EXPECT_EQ(particles.error().display(), c.text);
  }
  // Nothing to mask and nothing received: no particles.
  Scene scene;
  auto none = particle::create_party_particles<M>({}, {}, scene.sharer());
  ASSERT_TRUE(none);
  // Empty input is a success with an empty result, not an error about missing factors.
  EXPECT_TRUE(none->empty());
}

}  // namespace
