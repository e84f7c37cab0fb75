/*
 * Exercises the path a user value takes through secret sharing: encoding into field elements,
 * masking into a particle tree, unmasking, and decoding back. The counting tests stand apart from
 * that path and only pin how many inner elements and field elements a value needs. The masking
 * tests build factors with a small helper, read them through a `MaskSequence` that is used up leaf
 * by leaf, and so need a new sequence over the same masks for the way back. Round trips are
 * compared by a hex form of the whole value, refusals by their error or its exact text. A template
 * repeats the blob round trip at three prime widths.
 */
#include <gtest/gtest.h>

#include <vector>

#include "test_util.hpp"
#include "variables/secrets/encoders.hpp"
#include "variables/secrets/particle.hpp"
#include "variables/secrets/secret.hpp"

namespace {

using basic_types::EncodedSecret;
using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonUint;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
using variables::Secret;
namespace encoded = variables::secret::encoded;

using M = U64SafePrime;
using Factor = math::ModularNumber<M::SemiPrime>;
using Masks = std::vector<std::vector<Factor>>;

// The negative and positive integers of the tests all come from here as secret signed integers.
UserValue sint(std::int64_t v) { return UserValue::new_secret_integer(SecretInt(v)); }
// Each of the n bytes is 7, so a test that uses this helper varies the length alone.
UserValue blob(std::size_t n) { return UserValue::new_secret_blob(core::WipedBytes(n, 7)); }
// The inner type is passed apart from the values because an empty array has no element to take it
// from. The result is unwrapped at once, so callers must pass values that `new_array` accepts for
// that type.
UserValue array(QuonType inner, std::vector<UserValue> values) {
  return *UserValue::new_array(std::move(inner), std::move(values));
}
// Unwraps the encoding without a check, so it is meant for values that encode under the 64-bit
// prime. Refusals under test arise later, in masking or unmasking.
EncodedSecret enc(const UserValue& v) { return *variables::encoders::encode_secret<M>(v); }
// Builds one mask per size, and the factors count on from mask to mask: {1, 1, 1} gives [1], [2],
// [3], and {2} gives [1, 2]. No factor repeats within a call, so taking the wrong mask changes the
// result. A size of 0 gives a mask that is present but empty, which is not the same as no mask.
Masks masks(std::initializer_list<std::size_t> sizes) {
  Masks out;
  std::uint64_t next = 1;
  for (std::size_t n : sizes) {
    std::vector<Factor> m;
    for (std::size_t i = 0; i < n; ++i) m.push_back(Factor::from_u64(next++));
    out.push_back(std::move(m));
  }
  return out;
}

TEST(Secret, InnerElementsCount) {
  const auto pair = UserValue::new_tuple(sint(1), sint(2));
  const auto four = array(QuonType::secret_integer(), {sint(1), sint(2), sint(3), sint(4)});
  const auto two = array(QuonType::secret_integer(), {sint(1), sint(2)});
  // A scalar or a blob has no count at all, while an empty array has a count of 0. Nested values
  // are counted by their leaves: three pairs give 3 * 2 = 6, and an integer beside an array of
  // four gives 1 + 4 = 5.
  const std::vector<std::pair<UserValue, std::optional<std::uint64_t>>> cases = {
      {sint(1), std::nullopt},
      {blob(10), std::nullopt},
      {array(QuonType::secret_integer(), {}), 0},
      {array(pair.to_type(), {pair, pair, pair}), 6},
      {UserValue::new_tuple(sint(1), four), 5},
      {array(two.to_type(), {two, two, two}), 6},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Secret::inner_elements_count(cases[i].first), cases[i].second) << i;
}

// Blob sizes round up to whole chunks: at 64 bits a chunk takes 6 bytes, so 6 bytes need 1
// element, 7 need 2 and 100 need 17. The wider primes step at 14 and 30 bytes.
TEST(Secret, UnderlyingTypeSize) {
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(blob(0)), 0u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(blob(6)), 1u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(blob(7)), 2u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(blob(100)), 17u);
  EXPECT_EQ(Secret::underlying_type_size<U128SafePrime>(blob(14)), 1u);
  EXPECT_EQ(Secret::underlying_type_size<U128SafePrime>(blob(15)), 2u);
  EXPECT_EQ(Secret::underlying_type_size<U256SafePrime>(blob(30)), 1u);
  EXPECT_EQ(Secret::underlying_type_size<U256SafePrime>(blob(31)), 2u);
  // A compound value reports the size of its first part alone: the 10-byte blob gives 2 though a
  // 100-byte one follows. The two tuples below show the same for the left side, and an empty array
  // gives 0.
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(array(QuonType::secret_blob(), {blob(10), blob(100)})), 2u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(UserValue::new_tuple(blob(100), sint(1))), 17u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(UserValue::new_tuple(sint(1), blob(100))), 1u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(array(QuonType::secret_integer(), {})), 0u);
  EXPECT_EQ(Secret::underlying_type_size<U64SafePrime>(sint(3)), 1u);
}

TEST(SecretMasking, LeavesTakeMasksInOrder) {
  const auto tuple = enc(UserValue::new_tuple(sint(10), sint(20)));
  const Masks three = masks({1, 1, 1});
  variables::MaskSequence<M> sequence(three);
  auto particles = encoded::mask_into_particles<M>(tuple, sequence);
  ASSERT_TRUE(particles);
  EXPECT_EQ(sequence.remaining(), 1u);  // the third mask stays unread
  // The left integer took the first mask, the right one the second.
  variables::MaskSequence<M> back(three);
  auto restored = encoded::unmask_particles<M>(*particles, back);
  ASSERT_TRUE(restored);
  EXPECT_EQ(test_util::fixed_hex(*variables::encoders::decode_secret<M>(*restored)),
            test_util::fixed_hex(UserValue::new_tuple(sint(10), sint(20))));
  // The same two masks in the other order still unmask without an error, since each has the one
  // factor an integer needs. Only the decoded value shows the mix-up, so the order of masks has to
  // be kept by the caller.
  const Masks swapped{three[1], three[0]};
  variables::MaskSequence<M> wrong(swapped);
  auto mixed = encoded::unmask_particles<M>(*particles, wrong);
  EXPECT_NE(test_util::fixed_hex(*variables::encoders::decode_secret<M>(*mixed)),
            test_util::fixed_hex(UserValue::new_tuple(sint(10), sint(20))));

  // One mask for two leaves: the left integer takes it and the right one finds none.
  const Masks one = masks({1});
  variables::MaskSequence<M> short_sequence(one);
  EXPECT_EQ(encoded::mask_into_particles<M>(tuple, short_sequence).error(), variables::MaskError::mask_not_found());
}

// A top-level array of secret numbers is encoded and masked in flat loops; inside a tuple the same
// array goes through the general walk. Both give the same bytes, leaf by leaf, and the flat loop
// fails as the walk does: the first leaf without a mask, or with a mask of two factors.
TEST(SecretMasking, ArraysOfNumbersMatchTheGeneralWalk) {
  for (const bool is_signed : {true, false}) {
    SCOPED_TRACE(is_signed ? "signed" : "unsigned");
    std::vector<UserValue> values;
    // The signed values run from -7 to 19000050, so one of them is negative. The unsigned ones are
    // multiples of 2^40 and start at zero.
    for (std::int64_t i = 0; i < 20; ++i)
      values.push_back(is_signed
                           ? sint(i * 1000003 - 7)
                           : UserValue::new_secret_unsigned_integer(SecretUint(static_cast<std::uint64_t>(i) << 40)));
    const QuonType inner = is_signed ? QuonType::secret_integer() : QuonType::secret_unsigned_integer();
    const UserValue flat = array(inner, values);
    // The extra integer on the right makes this 21 leaves against 20 in the flat array. Being on
    // the right, it takes the last mask, so the array's leaves line up with the same masks in both
    // forms.
    const UserValue nested = UserValue::new_tuple(flat, sint(1));
    const EncodedSecret flat_encoded = enc(flat);
    const EncodedSecret nested_encoded = enc(nested);
    // Checked first because the left side is reached through this pointer just below.
    ASSERT_NE(nested_encoded.as_tuple(), nullptr);
    // Leaf by leaf: the same kinds and the same bytes.
    const auto* flat_leaves = flat_encoded.as_array();
    const auto* nested_leaves = nested_encoded.as_tuple()->left().as_array();
    ASSERT_TRUE(flat_leaves && nested_leaves);
    ASSERT_EQ(flat_leaves->values.size(), nested_leaves->values.size());
    for (std::size_t i = 0; i < flat_leaves->values.size(); ++i) {
      EXPECT_EQ(flat_leaves->values[i].discriminant(), nested_leaves->values[i].discriminant());
      EXPECT_EQ(variables::detail::scalar_payload(flat_leaves->values[i])->number,
                variables::detail::scalar_payload(nested_leaves->values[i])->number);
    }

    Masks m;
    // The multiplication wraps at 64 bits and is done before the shift, so each factor fits in 63
    // bits. The first factor is zero, which puts a zero mask on the first leaf.
    for (std::uint64_t i = 0; i < 21; ++i) m.push_back({Factor::from_u64(i * 0x9e3779b97f4a7c15ull >> 1)});
    variables::MaskSequence<M> flat_masks(m);
    variables::MaskSequence<M> nested_masks(m);
    const auto flat_particles = encoded::mask_into_particles<M>(flat_encoded, flat_masks);
    const auto nested_particles = encoded::mask_into_particles<M>(nested_encoded, nested_masks);
    ASSERT_TRUE(flat_particles && nested_particles);
    // 21 masks less 20 leaves leaves one, so the flat loop reads no further than its own leaves.
    EXPECT_EQ(flat_masks.remaining(), 1u);
    // Only the left subtree is compared, as the nested tree also holds the extra integer.
    EXPECT_EQ(
        test_util::fixed_hex(*variables::particle::encode_particle_tree<M>(*flat_particles)),
        test_util::fixed_hex(*variables::particle::encode_particle_tree<M>(nested_particles->as_tuple()->left())));
    variables::MaskSequence<M> back(m);
    auto restored = encoded::unmask_particles<M>(*flat_particles, back);
    ASSERT_TRUE(restored);
    EXPECT_EQ(test_util::fixed_hex(*variables::encoders::decode_secret<M>(*restored)), test_util::fixed_hex(flat));

    // With 19 masks the first 19 leaves succeed and the shortage shows at the very last one.
    Masks short_masks(m.begin(), m.begin() + 19);
    variables::MaskSequence<M> too_few(short_masks);
    EXPECT_EQ(encoded::mask_into_particles<M>(flat_encoded, too_few).error(), variables::MaskError::mask_not_found());
    Masks wide = m;
    // The fourth leaf now meets two factors where an integer takes one. The number of masks is
    // still enough, so the error must come from the factor count.
    wide[3].push_back(Factor::from_u64(5));
    variables::MaskSequence<M> wide_masks(wide);
    EXPECT_EQ(encoded::mask_into_particles<M>(flat_encoded, wide_masks).error(),
              variables::MaskError::mask_count_mismatch());
  }
}

// The round trip does not keep every kind: a non-zero unsigned integer becomes a plain unsigned
// particle and comes back as a plain unsigned secret.
TEST(SecretMasking, KindsAcrossBothConversions) {
  const Masks one = masks({1});
  variables::MaskSequence<M> s1(one);
  auto particle =
      encoded::mask_into_particles<M>(enc(UserValue::new_secret_non_zero_unsigned_integer(SecretUint(5))), s1);
  ASSERT_TRUE(particle);
  EXPECT_EQ(particle->discriminant(), QuonValueKind::ShamirParticleUnsignedInteger);
  variables::MaskSequence<M> s2(one);
  auto back = encoded::unmask_particles<M>(*particle, s2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->discriminant(), QuonValueKind::SecretUnsignedInteger);

  // An empty array of integers takes no mask and gets the particle inner type.
  variables::MaskSequence<M> none;
  // The same empty sequence serves both directions, since neither reads from it.
  auto empty = encoded::mask_into_particles<M>(enc(array(QuonType::secret_integer(), {})), none);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->to_type(), QuonType::new_array(QuonType::shamir_particle_integer(), 0));
  auto empty_back = encoded::unmask_particles<M>(*empty, none);
  EXPECT_EQ(empty_back->to_type(), QuonType::new_array(QuonType::secret_integer(), 0));

  // Arrays of blobs have no particle type, even empty ones; a tuple of blobs is converted leaf by leaf.
  for (const auto& value : {array(QuonType::secret_blob(), {}), array(QuonType::secret_blob(), {blob(3)})}) {
    // A mask of the right size is supplied so that the refusal can only come from the type.
    const Masks m = masks({1});
    variables::MaskSequence<M> s(m);
    auto failed = encoded::mask_into_particles<M>(enc(value), s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "not implemented: shamir particle blob is unimplemented");
  }
  // A blob of 3 bytes fits in one chunk, so a mask of one factor suits it as well as the integer.
  const Masks two = masks({1, 1});
  variables::MaskSequence<M> s3(two);
  auto mixed = encoded::mask_into_particles<M>(enc(UserValue::new_tuple(sint(1), blob(3))), s3);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(s3.remaining(), 0u);
}

TEST(SecretMasking, Refusals) {
  // A secret boolean after a leaf that already took its mask.
  auto tuple = EncodedSecret::new_tuple(
      enc(sint(1)),
      EncodedSecret::new_secret_boolean(basic_types::EncodedUnitSecret::encode(math::ModularNumber<M>::one())));
  const Masks two = masks({1, 1});
  variables::MaskSequence<M> s(two);
  auto refused = encoded::mask_into_particles<M>(tuple, s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "not implemented: SecretBoolean(<hidden>) encoded secret is unimplemented");
  // The integer's mask stays taken after the failure, and the boolean is refused before it reads
  // one. A failed call therefore does not rewind the sequence.
  EXPECT_EQ(s.remaining(), 1u);

  // A blob of three chunks with a two-factor mask; a blob of no chunks with an empty mask.
  const Masks short_mask = masks({2});
  variables::MaskSequence<M> s2(short_mask);
  // 13 bytes at 6 per chunk make three elements.
  EXPECT_EQ(encoded::mask_into_particles<M>(enc(blob(13)), s2).error(), variables::MaskError::mask_count_mismatch());
  const Masks empty_mask = masks({0});
  variables::MaskSequence<M> s3(empty_mask);
  auto no_chunks = encoded::mask_into_particles<M>(enc(blob(0)), s3);
  ASSERT_TRUE(no_chunks);
  EXPECT_TRUE(no_chunks->get_if<QuonValueKind::SecretBlob>()->value.empty());
  // Even a blob without chunks uses up one mask from the sequence, so it must have its own empty
  // entry or later leaves would shift.
  EXPECT_EQ(s3.remaining(), 0u);

  // An element with the Sophie Germain tag of the width.
  auto sophie = EncodedSecret::new_secret_integer(
      basic_types::EncodedUnitSecret{{std::vector<std::uint8_t>(8, 1), math::EncodedModulo::U64SophiePrime}});
  // The mask count is right and the element has the 8 bytes of the width, which leaves the tag as
  // the sole cause of the error.
  const Masks one = masks({1});
  variables::MaskSequence<M> s4(one);
  EXPECT_EQ(encoded::mask_into_particles<M>(sophie, s4).error().display(), "decoding: modulo mismatch");

  // Unmasking refuses particle booleans; blobs keep their unencoded size.
  using Tree = variables::ParticleTree<M>;
  variables::MaskSequence<M> s5(one);
  auto boolean = encoded::unmask_particles<M>(
      Tree::new_shamir_particle_boolean(variables::UnitParticle<M>(math::ModularNumber<M>::one())), s5);
  EXPECT_EQ(boolean.error().display(), "not implemented: ShamirParticleBoolean(<hidden>) particle is unimplemented");
  // 14 bytes fill three chunks, which have room for 18, so the element count alone could not give
  // the length back. The size has to travel with the particle.
  const Masks chunk_mask = masks({3});
  variables::MaskSequence<M> s6(chunk_mask);
  auto masked_blob = encoded::mask_into_particles<M>(enc(blob(14)), s6);
  variables::MaskSequence<M> s7(chunk_mask);
  auto unmasked_blob = encoded::unmask_particles<M>(*masked_blob, s7);
  ASSERT_TRUE(unmasked_blob);
  EXPECT_EQ(unmasked_blob->get_if<QuonValueKind::SecretBlob>()->unencoded_size, 14u);
}

// A blob particle unmasked straight into its bytes gives back the stored bytes (the oracle) and
// what the two-step path (unmask, then decode) gives, at every width and at the chunk boundaries;
// a mask of another length is refused as there.
template <class W>
void blob_unmasks_to_its_bytes() {
  using F = math::ModularNumber<typename W::SemiPrime>;
  constexpr std::size_t c = variables::encoders::blob_chunk_size<W>();
  // With a chunk of 6 the lengths are 0, 1, 5, 6, 7, 20 and 1000: empty, just around one full
  // chunk, and several chunks with a partial last one.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, c - 1, c, c + 1, 3 * c + 2, std::size_t{1000}}) {
    SCOPED_TRACE(std::to_string(8 * W::limbs) + "-bit width, " + std::to_string(n) + " bytes");
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
      core::WipedBytes bytes(n);
      // 0x5A serves only as a marker for a varying pattern: 11, 48, 85 and so on, wrapping at 256.
      // Neighbouring bytes differ, so swapped bytes would show, which the two constant fills
      // cannot reveal.
      for (std::size_t i = 0; i < n; ++i) bytes[i] = fill == 0x5A ? static_cast<std::uint8_t>(i * 37 + 11) : fill;
      const UserValue secret = UserValue::new_secret_blob(bytes);
      // Rounds up: with c = 6, 7 bytes give (7 + 5) / 6 = 2 elements and 0 bytes give 0.
      const std::size_t elements = (n + c - 1) / c;
      // One mask covers the whole blob, with a factor for each chunk.
      std::vector<std::vector<F>> mask(1);
      for (std::size_t i = 0; i < elements; ++i) mask[0].push_back(F::from_u64(i * 7919 + 13));
      variables::MaskSequence<W> to_mask(mask);
      const auto particle = encoded::mask_into_particles<W>(*variables::encoders::encode_secret<W>(secret), to_mask);
      ASSERT_TRUE(particle);
      const auto& blob_particle = *particle->template get_if<QuonValueKind::SecretBlob>();
      // Takes the factors directly as a span instead of drawing them from a sequence.
      const auto straight = encoded::unmask_blob<W>(blob_particle, std::span<const F>(mask[0]));
      ASSERT_TRUE(straight);
      EXPECT_EQ(std::vector<std::uint8_t>(straight->begin(), straight->end()),
                std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      // A new sequence is needed because masking already used up the single mask in the first.
      variables::MaskSequence<W> to_unmask(mask);
      const auto two_steps = variables::encoders::decode_secret<W>(*encoded::unmask_particles<W>(*particle, to_unmask));
      ASSERT_TRUE(two_steps);
      EXPECT_EQ(test_util::fixed_hex(UserValue::new_secret_blob(*straight)), test_util::fixed_hex(*two_steps));
    }
    const UserValue secret = UserValue::new_secret_blob(core::WipedBytes(n, 1));
    std::vector<std::vector<F>> mask(1, std::vector<F>((n + c - 1) / c, F::from_u64(5)));
    variables::MaskSequence<W> to_mask(mask);
    const auto particle = encoded::mask_into_particles<W>(*variables::encoders::encode_secret<W>(secret), to_mask);
    ASSERT_TRUE(particle);
    // The factor is added after masking, so the particle itself is sound and just the unmasking
    // sees one too many. At n = 0 this is one factor against no elements, refused as well.
    mask[0].push_back(F::from_u64(6));
    EXPECT_EQ(
        encoded::unmask_blob<W>(*particle->template get_if<QuonValueKind::SecretBlob>(), std::span<const F>(mask[0]))
            .error(),
        variables::MaskError::mask_count_mismatch());
  }
}

TEST(SecretMasking, BlobsUnmaskStraightIntoTheirBytes) {
  blob_unmasks_to_its_bytes<U64SafePrime>();
  blob_unmasks_to_its_bytes<U128SafePrime>();
  blob_unmasks_to_its_bytes<U256SafePrime>();
}

}  // namespace
