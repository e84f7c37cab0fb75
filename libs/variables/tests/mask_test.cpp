/*
 * Checks the masking of field elements and the blinding factors it depends on. An element is
 * masked by multiplying it with a power of 20 whose exponent is the negated factor, and unmasked
 * with the plain exponent. Results are compared with a separate big-integer model at three widths,
 * one element at a time and in bulk. The later tests follow the factors themselves: encoded shares
 * are decoded, combined across parties into factors, and the input description is checked in its
 * wire form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dealer_model.hpp"
#include "test_util.hpp"
#include "variables/secrets/blinding_factors.hpp"
#include "variables/secrets/mask.hpp"
#include "variables/secrets/reference_shares.hpp"

namespace {

using dealer_model::Int;
using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
namespace mask = variables::mask;

// Elements are numbers modulo the safe prime itself. Factors, below, use the modulus M::SemiPrime
// because they serve as exponents, and exponents of a nonzero element repeat with period q - 1 =
// 2p.
template <class M>
using Q = math::ModularNumber<M>;
template <class M>
using P = math::ModularNumber<typename M::SemiPrime>;

TEST(Mask, WorkedExample64) {
  // With factor 3 the unmasking multiplier is 20^3 = 8000 and the masking one its inverse. Masking
  // 8000 therefore gives 1, and unmasking 1 gives 8000 back.
  const std::vector<P<U64SafePrime>> three{P<U64SafePrime>::from_u64(3)};
  EXPECT_EQ(*mask::mask_element<U64SafePrime>(three, Q<U64SafePrime>::from_u64(8000)), Q<U64SafePrime>::one());
  EXPECT_EQ(*mask::unmask_element<U64SafePrime>(three, Q<U64SafePrime>::one()), Q<U64SafePrime>::from_u64(8000));
  // The factor 0 gives the multiplier 1.
  const std::vector<P<U64SafePrime>> zero{P<U64SafePrime>::zero()};
  EXPECT_EQ(*mask::mask_element<U64SafePrime>(zero, Q<U64SafePrime>::from_u64(8000)), Q<U64SafePrime>::from_u64(8000));
}

// Masking agrees with the model's big-integer arithmetic and with the library's general power,
// and unmasking undoes it, for factors at the edges and at random.
template <class M>
void check_mask_round_trip() {
  // The first argument is the width in bytes, at 8 bytes a limb.
  dealer_model::Model model(8 * M::limbs, 1, 0, 11);
  const auto& w = model.width_params();
  // The edges of the exponent range 0 to 2p - 1. Negating 2p - 1 gives 1 modulo 2p, so masking
  // with it multiplies by 20; around p the exponent crosses the half-way point, where 20^p is 1 or
  // -1.
  std::vector<Int> factors{0, 1, 2, 2 * w.p - 1, w.p, w.p - 1};
  for (int i = 0; i < 20; ++i) factors.push_back(model.factor());
  for (const Int& r : factors) {
    SCOPED_TRACE(r.str());
    const Int x = model.uniform(w.q);
    const auto factor = *P<M>::from_le_bytes(dealer_model::to_le(r, w.bytes));
    const auto element = *Q<M>::from_le_bytes(dealer_model::to_le(x, w.bytes));
    const std::vector<P<M>> one{factor};
    const auto masked = mask::mask_element<M>(one, element);
    ASSERT_TRUE(masked);
    // This compares bytes with the model's own result, so an error made alike in masking and
    // unmasking, which the round trip alone would miss, still shows up.
    EXPECT_EQ(dealer_model::from_le(masked->into_le_bytes()), model.mask(x, r));
    EXPECT_EQ(*mask::unmask_element<M>(one, *masked), element);
    // Checks the multiplier against plain exponentiation of 20, independently of any element.
    EXPECT_EQ(mask::multiplier<M>(factor, mask::ExponentRule::Plain), Q<M>::from_u64(20).pow(factor.into_value()));
  }
}

TEST(Mask, RoundTripAtEveryWidth) {
  check_mask_round_trip<U64SafePrime>();
  check_mask_round_trip<U128SafePrime>();
  check_mask_round_trip<U256SafePrime>();
}

// Many elements at once (masking a blob or an array takes them in groups) agree with the model's
// big-integer arithmetic element by element, for counts around the group size, factors at the
// edges among random ones, and both rules; unmasking the masked elements gives them back.
template <class M>
void check_many_at_once() {
  dealer_model::Model model(8 * M::limbs, 1, 0, 13);
  const auto& w = model.width_params();
  // The counts cover a lone element, one short of a group of 16, a full group, one over, and two
  // groups with one left.
  for (const std::size_t n : {1u, 15u, 16u, 17u, 33u}) {
    SCOPED_TRACE(n);
    std::vector<Int> rs, xs;
    std::vector<P<M>> factors;
    std::vector<Q<M>> elements;
    const Int edges[] = {0, 1, 2 * w.p - 1, w.p};
    for (std::size_t i = 0; i < n; ++i) {
      // The first four positions take the edge factors and the rest random ones. With n = 1 just
      // the factor 0 is used, so the other edges are tested by the larger counts.
      rs.push_back(i < 4 ? edges[i] : model.factor());
      xs.push_back(model.uniform(w.q));
      factors.push_back(*P<M>::from_le_bytes(dealer_model::to_le(rs.back(), w.bytes)));
      elements.push_back(*Q<M>::from_le_bytes(dealer_model::to_le(xs.back(), w.bytes)));
    }
    auto masked = mask::apply_masks<M>(factors, elements, mask::ExponentRule::Negated);
    ASSERT_TRUE(masked);
    // Must hold before the loop indexes the result and before std::equal below reads as many
    // elements from it as the other range has.
    ASSERT_EQ(masked->size(), n);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(dealer_model::from_le((*masked)[i].into_le_bytes()), model.mask(xs[i], rs[i]));
    std::vector<const P<M>*> pointers;
    // The pointers refer into factors, which must not grow or be moved while they are in use.
    for (const auto& f : factors) pointers.push_back(&f);
    std::vector<Q<M>> in_place = elements;
    // mask_each overwrites the elements it is given, hence the copy above; it takes no rule and
    // must match the Negated result.
    mask::mask_each<M>(pointers, in_place);
    EXPECT_TRUE(std::equal(in_place.begin(), in_place.end(), masked->begin()));
    auto unmasked =
        mask::apply_masks<M>(factors, std::vector<Q<M>>(masked->begin(), masked->end()), mask::ExponentRule::Plain);
    ASSERT_TRUE(unmasked);
    EXPECT_TRUE(std::equal(unmasked->begin(), unmasked->end(), elements.begin()));
  }
}

TEST(Mask, ManyAtOnceAgreeWithTheModel) {
  check_many_at_once<U64SafePrime>();
  check_many_at_once<U128SafePrime>();
  check_many_at_once<U256SafePrime>();
}

TEST(Mask, CountsMustAgree) {
  using F = P<U64SafePrime>;
  using X = Q<U64SafePrime>;
  const std::vector<F> two_factors{F::from_u64(1), F::from_u64(2)};
  const std::vector<F> one_factor{F::from_u64(1)};
  const std::vector<F> none;
  const std::vector<X> one_element{X::from_u64(5)};
  const std::vector<X> two_elements{X::from_u64(5), X::from_u64(6)};
  const auto mismatch = variables::MaskError::mask_count_mismatch();
  // Neither surplus factors nor surplus elements are dropped: both directions of a mismatch are
  // errors.
  EXPECT_EQ(mask::apply_masks<U64SafePrime>(two_factors, one_element, mask::ExponentRule::Negated).error(), mismatch);
  EXPECT_EQ(mask::apply_masks<U64SafePrime>(one_factor, two_elements, mask::ExponentRule::Plain).error(), mismatch);
  // Two empty lists do agree in length, so this is a success with an empty result.
  auto empty = mask::apply_masks<U64SafePrime>(none, std::vector<X>{}, mask::ExponentRule::Plain);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The single-element functions take a list but require exactly one factor in it; none and two
  // are both refused.
  EXPECT_EQ(mask::mask_element<U64SafePrime>(none, X::one()).error(), mismatch);
  EXPECT_EQ(mask::mask_element<U64SafePrime>(two_factors, X::one()).error(), mismatch);
  EXPECT_EQ(mask::unmask_element<U64SafePrime>(none, X::one()).error(), mismatch);
  EXPECT_EQ(mask::unmask_element<U64SafePrime>(two_factors, X::one()).error(), mismatch);
  // Pairs keep their order.
  auto masked = mask::apply_masks<U64SafePrime>(two_factors, two_elements, mask::ExponentRule::Negated);
  ASSERT_TRUE(masked);
  // The element 5 must be paired with factor 1 and 6 with factor 2, so a swapped or reversed order
  // fails here.
  EXPECT_EQ((*masked)[0], *mask::mask_element<U64SafePrime>(std::vector<F>{F::from_u64(1)}, X::from_u64(5)));
  EXPECT_EQ((*masked)[1], *mask::mask_element<U64SafePrime>(std::vector<F>{F::from_u64(2)}, X::from_u64(6)));
}

// Builds an encoded tuple without checking that tag and length fit, so tests can make malformed
// ones. Values are little-endian: the value goes in the first byte and the rest stay zero. The
// guard keeps a length of zero from writing into an empty vector.
math::EncodedRingTuple tuple(math::EncodedModulo tag, std::size_t bytes, std::uint8_t value, std::uint8_t binary) {
  std::vector<std::uint8_t> v(bytes, 0);
  if (bytes) v[0] = value;
  return math::EncodedRingTuple{math::EncodedModularNumber{v, tag}, binary};
}

TEST(BlindingFactorShares, DecodingStopsAtTheFirstBadElement) {
  using Shares = variables::BlindingFactorShares<math::U64SophiePrime>;
  auto empty = Shares::try_from_encoded({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->shares().empty());
  const auto good = tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 1);
  // The length of 8 bytes is right for this width, so the tag alone causes the refusal.
  auto safe_tag = Shares::try_from_encoded({{tuple(math::EncodedModulo::U64SafePrime, 8, 5, 1)}});
  EXPECT_EQ(safe_tag.error(), math::ModularDecodingError::modulo_mismatch());
  // The error reported is the one from the second tuple, whose value is 7 bytes long instead of 8.
  auto second_bad = Shares::try_from_encoded({{good, tuple(math::EncodedModulo::U64SophiePrime, 7, 5, 1), {}}});
  EXPECT_EQ(second_bad.error(), math::ModularDecodingError::value_length());
  auto decoded = Shares::try_from_encoded({{good, good}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->shares().size(), 2u);
  EXPECT_EQ(decoded->shares()[0].prime_element, math::ModularNumber<math::U64SophiePrime>::from_u64(5));
  const math::RingTuple<math::U64SophiePrime> five{math::ModularNumber<math::U64SophiePrime>::from_u64(5),
                                                   math::GF256(1)};
  EXPECT_TRUE(*decoded == Shares({five, five}));
  // Wire form: the count, then each ring tuple (value bytes, modulus index, the GF(2^8) byte).
  EXPECT_EQ(test_util::compact_hex(variables::EncodedBlindingFactorShares{{good}}), "010805000000000000000101");
}

// Tuples decoded in bulk (an answer's share vector, and the same vector straight into a flat
// answer) hold what decoding each number alone gives, at every width: values at and above the
// modulus included (they are reduced), every GF(2^8) byte kept.
template <class S>
void bulk_decoding_agrees_with_each_number() {
  SCOPED_TRACE(std::to_string(8 * S::limbs) + "-bit width");
  constexpr std::size_t width = 8 * S::limbs;
  std::vector<std::array<std::uint8_t, width>> values;
  // Appends v + add as little-endian bytes. The final carry is dropped, which loses nothing for
  // the inputs used here.
  auto from = [&](math::Uint<S::limbs> v, std::uint64_t add) {
    std::uint64_t carry = 0;
    values.push_back(math::add_carry(v, math::Uint<S::limbs>(add), carry).to_le_bytes());
  };
  from(math::Uint<S::limbs>(0), 0);
  from(math::Uint<S::limbs>(0), 1);
  // The modulus must decode to 0 and the modulus plus one, next, to 1.
  from(S::modulus, 0);
  from(S::modulus, 1);
  // Fills the lowest limb. In the wider types the higher limbs stay zero; at 64 bits this equals
  // the all-0xFF value that follows.
  from(math::Uint<S::limbs>(0), 0xFFFF'FFFF'FFFF'FFFFull);
  values.emplace_back();
  values.back().fill(0xFF);
  std::array<std::uint8_t, width> mixed{};
  for (std::size_t i = 0; i < width; ++i) mixed[i] = static_cast<std::uint8_t>(i * 37 + 11);
  values.push_back(mixed);
  variables::EncodedBlindingFactorShares encoded;
  // Multiplying by 51 spreads the GF(2^8) bytes from 0 to 255 over the first six entries; the
  // seventh, 306, wraps to 50. The checks below apply the same cast.
  for (std::size_t i = 0; i < values.size(); ++i)
    encoded.shares.push_back(
        math::EncodedRingTuple{math::EncodedModularNumber(std::span<const std::uint8_t>(values[i]), S::tag),
                               static_cast<std::uint8_t>(i * 51)});
  const auto shares = variables::BlindingFactorShares<S>::try_from_encoded(encoded);
  ASSERT_TRUE(shares);
  variables::ReferenceShares<S> flat;
  ASSERT_TRUE(*flat.emplace_encoded({"s", 0, 0}, encoded));
  const auto held = flat.shares(*flat.begin());
  ASSERT_EQ(shares->shares().size(), values.size());
  ASSERT_EQ(held.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Decoding this number on its own is the reference that both bulk paths must match.
    const auto one = *encoded.shares[i].prime_element.template decode<S>();
    EXPECT_EQ(shares->shares()[i].prime_element, one) << i;
    EXPECT_EQ(held[i].prime_element, one) << i;
    EXPECT_EQ(shares->shares()[i].binary_ext_element, math::GF256(static_cast<std::uint8_t>(i * 51))) << i;
    EXPECT_EQ(held[i].binary_ext_element, math::GF256(static_cast<std::uint8_t>(i * 51))) << i;
  }
}

// The debug form names the count alone.
TEST(BlindingFactorShares, DebugFormGivesTheCountOnly) {
  using Shares = variables::BlindingFactorShares<math::U64SophiePrime>;
  const math::RingTuple<math::U64SophiePrime> five{math::ModularNumber<math::U64SophiePrime>::from_u64(5),
                                                   math::GF256(1)};
  EXPECT_EQ(Shares({five, five}).debug(), "BlindingFactorShares(2 shares)");
  // The wording does not change for a single share.
  EXPECT_EQ(Shares({five}).debug(), "BlindingFactorShares(1 shares)");
}

TEST(BlindingFactorShares, BulkDecodingAgreesWithEachNumber) {
  bulk_decoding_agrees_with_each_number<math::U64SophiePrime>();
  bulk_decoding_agrees_with_each_number<math::U128SophiePrime>();
  bulk_decoding_agrees_with_each_number<math::U256SophiePrime>();
}

TEST(BlindingFactorShares, Reconstruction) {
  using M = U64SafePrime;
  using S = math::U64SophiePrime;
  const basic_types::PartyId a({1}), b({2});
  auto sharer = *shamir::ShamirSecretSharer<M>::make(a, 0, {a, b});
  auto shares_of = [](std::vector<math::EncodedRingTuple> t) {
    return *variables::BlindingFactorShares<S>::try_from_encoded({std::move(t)});
  };
  // No party at all is an error, unlike parties that hold empty share lists, which are accepted
  // further down.
  auto empty = mask::reconstruct_blinding_factors<M>({}, sharer);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "recovery: no shares provided");

  const auto t = tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 1);
  // Shares are combined position by position across parties, so three from one and two from the
  // other cannot be lined up.
  mask::PartyShares<M> uneven;
  uneven.emplace(a, shares_of({t, t, t}));
  uneven.emplace(b, shares_of({t, t}));
  EXPECT_EQ(mask::reconstruct_blinding_factors<M>(uneven, sharer).error().display(), "recovery: share count mismatch");

  mask::PartyShares<M> nothing;
  nothing.emplace(a, shares_of({}));
  nothing.emplace(b, shares_of({}));
  auto none = mask::reconstruct_blinding_factors<M>(nothing, sharer);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // Degree 0: every share is the value. Prime part 5 with an odd byte gives 5; an even byte p + 5.
  mask::PartyShares<M> odd;
  odd.emplace(a, shares_of({tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 1),
                            tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 0)}));
  odd.emplace(b, shares_of({tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 1),
                            tuple(math::EncodedModulo::U64SophiePrime, 8, 5, 0)}));
  auto factors = mask::reconstruct_blinding_factors<M>(odd, sharer);
  ASSERT_TRUE(factors);
  ASSERT_EQ(factors->size(), 2u);
  EXPECT_EQ((*factors)[0], P<M>::from_u64(5));
  // The prime part fixes the factor modulo p and the byte fixes its parity. Of the two candidates
  // below 2p, 5 and p + 5, the odd byte selects 5; since p is odd, p + 5 is even and answers to
  // the byte 0.
  EXPECT_EQ((*factors)[1], P<M>::from_u64(0x7fffffffe0100001ull + 5));

  mask::PartyShares<M> stranger;
  // Party 9 is not among the sharer's parties 1 and 2, so its shares have no place in the
  // recovery.
  stranger.emplace(basic_types::PartyId({9}), shares_of({t}));
  EXPECT_EQ(mask::reconstruct_blinding_factors<M>(stranger, sharer).error().display(), "recovery: party not found");
}

TEST(BlindingFactorInput, BuildersAndWireForm) {
  using variables::blinding_factors::Input;
  const Input plain("s");
  EXPECT_EQ(plain.name, "s");
  EXPECT_EQ(plain.inner_elements_count, std::nullopt);
  EXPECT_EQ(plain.underlying_type_size, 1u);
  EXPECT_EQ(Input("s").with_inner_elements_count(std::nullopt).inner_elements_count, std::nullopt);
  // A count of zero is kept as a present value and not folded into "no count".
  EXPECT_EQ(Input("s").with_inner_elements_count(0).inner_elements_count, std::optional<std::uint64_t>(0));
  const Input full = Input("ab").with_inner_elements_count(3).with_underlying_type_size(17);
  // Name length 02 and "ab", then 01 for a present count, the count 03, and the size 17 as 11 in
  // hex.
  EXPECT_EQ(test_util::compact_hex(full),
            "0261620103"
            "11");
  // In fixed form the length and the size take eight bytes each, but the missing count is a single
  // 00 with nothing after it.
  EXPECT_EQ(test_util::fixed_hex(plain),
            "010000000000000073"
            "00"
            "0100000000000000");
  auto back = serde::compact::decode<Input>(*serde::compact::encode(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

}  // namespace
