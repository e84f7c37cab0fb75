/*
 * Checks value trees whose leaves all carry one C++ type: flattening them into a list, rebuilding
 * them from a list and a type, and the errors a rebuild can give. Rebuilding walks the type and
 * takes values from the list in order, so flattening a rebuilt tree returns the values that were
 * used. Later tests fix the error texts and the exact bytes of blobs, in both the compact and the
 * fixed-width encoding, where particles must be written exactly like the numbers they wrap.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_types/homogeneous_types/conversion_error.hpp"
#include "basic_types/homogeneous_types/homogeneous.hpp"
#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/representations.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::BlobPrimitiveType;
using basic_types::HomogeneousConversionError;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::TypeError;

// An empty tag that only serves to give this set of primitive types its own identity.
struct TestTag {};
// Elements are short texts, so that tests can tell them apart.
using Value = basic_types::QuonValue<basic_types::HomogeneousPrimitiveTypes<std::string, TestTag>>;
using Values = std::vector<std::string>;

// The tag alone must keep two families apart even when their element type is the same, so that
// particles and party outputs cannot be mixed up by assignment.
static_assert(!std::is_same_v<basic_types::HomogeneousPrimitiveTypes<int, basic_types::ParticleTag>,
                              basic_types::HomogeneousPrimitiveTypes<int, basic_types::PartyOutputTag>>);

QuonType tarr(QuonType inner, std::uint64_t n) { return QuonType::new_array(std::move(inner), n); }
// Dereferences the result unchecked, so the values must fit the given inner type. Passing that
// type separately is what lets an empty array know its element type.
Value arr(QuonType inner, std::vector<Value> values) { return *Value::new_array(std::move(inner), std::move(values)); }

// Flattening goes depth first, left before right in a tuple and in index order in an array. A blob
// gives up its elements only; its unencoded size, 14 in the case below, does not appear in the
// list.
TEST(HomogeneousValues, IntoUnderlyingValues) {
  struct Case {
    Value value;
    Values expected;
  };
  const std::vector<Case> cases{
      {Value::new_shamir_share_integer("a"), {"a"}},
      {arr(QuonType::secret_integer(),
           {Value::new_secret_integer("a"), Value::new_secret_integer("b"), Value::new_secret_integer("c")}),
       {"a", "b", "c"}},
      {Value::new_tuple(
           arr(QuonType::secret_integer(), {Value::new_secret_integer("a"), Value::new_secret_integer("b")}),
           Value::new_secret_boolean("c")),
       {"a", "b", "c"}},
      {Value::new_secret_blob(BlobPrimitiveType<std::string>::make({"x", "y", "z"}, 14)), {"x", "y", "z"}},
      {arr(QuonType::secret_integer(), {}), {}},
  };
  for (const auto& c : cases) {
    // Flattening consumes the value, and the original is still needed for the failure message.
    Value copy = c.value;
    EXPECT_EQ(std::move(copy).into_underlying_values(), c.expected) << c.value.debug();
  }
}

TEST(HomogeneousValues, FromUnderlyingValues) {
  // Leaves take the first value and drop the rest.
  auto si = Value::from_underlying_values({"a"}, QuonType::secret_integer());
  EXPECT_EQ(*si->get_if<QuonValueKind::SecretInteger>(), "a");
  auto share = Value::from_underlying_values({"a", "b"}, QuonType::shamir_share_integer());
  EXPECT_EQ(*share->get_if<QuonValueKind::ShamirShareInteger>(), "a");

  // Nested arrays take their elements' counts in order.
  auto nested =
      Value::from_underlying_values({"a", "b", "c", "d", "e", "f"}, tarr(tarr(QuonType::secret_integer(), 2), 3));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->to_type(), tarr(tarr(QuonType::secret_integer(), 2), 3));
  // Inner arrays hold 2 values each, so element 0 of inner array 1 is at position 1 * 2 + 0 = 2 in
  // the list, which is "c".
  EXPECT_EQ(nested->as_array()->values[1].as_array()->values[0].get_if<QuonValueKind::SecretInteger>()[0], "c");
  EXPECT_EQ(Value(*nested).into_underlying_values(), (Values{"a", "b", "c", "d", "e", "f"}));

  // The left side takes one value first, and the array on the right gets the two that remain.
  auto t = Value::from_underlying_values({"a", "b", "c"},
                                         QuonType::new_tuple(QuonType::integer(), tarr(QuonType::boolean(), 2)));
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->as_tuple()->left().get_if<QuonValueKind::Integer>(), "a");
  EXPECT_EQ(Value(*t).into_underlying_values(), (Values{"a", "b", "c"}));

  // A blob at the top level has no size in its type, so it takes the whole list and records the
  // number of elements, 3, as its unencoded size. The original byte length cannot be recovered
  // this way. An empty list gives an empty blob, whereas an integer would fail.
  auto blob = Value::from_underlying_values({"x", "y", "z"}, QuonType::secret_blob());
  EXPECT_EQ(*blob->get_if<QuonValueKind::SecretBlob>(), (BlobPrimitiveType<std::string>{{"x", "y", "z"}, 3}));
  auto empty_blob = Value::from_underlying_values({}, QuonType::secret_blob());
  EXPECT_EQ(*empty_blob->get_if<QuonValueKind::SecretBlob>(), (BlobPrimitiveType<std::string>{{}, 0}));

  // A zero-sized array takes nothing and ignores the spare values, but it keeps its inner type so
  // that its own type is still complete.
  auto empty = Value::from_underlying_values({"a", "b"}, tarr(QuonType::secret_integer(), 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->as_array()->values.empty());
  EXPECT_EQ(empty->as_array()->inner_type, QuonType::secret_integer());

  // Blobs inside arrays take one value each.
  auto blobs = Value::from_underlying_values({"x", "y"}, tarr(QuonType::secret_blob(), 2));
  ASSERT_TRUE(blobs);
  EXPECT_EQ(blobs->as_array()->values[1].get_if<QuonValueKind::SecretBlob>()->value, Values{"y"});
}

// Two different limits stop a rebuild: running out of values, and asking for more nodes than the
// input pays for. The second is needed because empty arrays use up no values, so the first would
// never stop a type made of them.
TEST(HomogeneousValues, RebuildFailures) {
  struct Case {
    Values values;
    QuonType type;
  };
  const std::vector<Case> not_enough{
      {{}, QuonType::integer()},
      {{"a", "b"}, tarr(QuonType::secret_integer(), 3)},
      {{"a", "b"}, QuonType::new_tuple(QuonType::integer(), tarr(QuonType::boolean(), 2))},
      {{"a"}, tarr(QuonType::secret_blob(), 2)},
      // Huge sizes fail as soon as the values run out, without looping over the size.
      {{"a"}, tarr(tarr(QuonType::integer(), 1ull << 40), 1ull << 40)},
      {{"a"}, tarr(QuonType::integer(), UINT64_MAX)},
  };
  // In the nested case the full count would be 2^40 * 2^40 = 2^80, which does not fit in 64 bits,
  // so the number of values needed cannot simply be multiplied out in advance.
  for (const auto& c : not_enough) {
    const auto r = Value::from_underlying_values(c.values, c.type);
    ASSERT_FALSE(r) << c.type.debug();
    EXPECT_EQ(r.error(), HomogeneousConversionError(HomogeneousConversionError::NotEnoughValues{}));
    EXPECT_EQ(r.error().display(), "not enough underlying values to rebuild the value");
  }
  // Types made of empty arrays need no value at all: their nodes are paid for by the input (four per
  // value given and per node of the type), not by the sizes the type names. A 28-byte type of half
  // a million empty arrays is refused, like one of 2^62.
  const QuonType crafted_types[] = {tarr(tarr(QuonType::integer(), 0), 1ull << 62),
                                    tarr(tarr(QuonType::integer(), 0), 524446),
                                    QuonType::new_tuple(QuonType::integer(), tarr(tarr(QuonType::integer(), 0), 1000))};
  // With one value given, the tuple type has 5 nodes and so pays for 4 * (1 + 5) = 24, while its
  // 1000 empty arrays cost 2000.
  for (const QuonType& crafted : crafted_types) {
    const auto r = Value::from_underlying_values({"a"}, crafted);
    ASSERT_FALSE(r) << crafted.debug();
    // The error carries the whole type that was passed in, not the inner part where the limit was
    // hit.
    EXPECT_EQ(r.error(), HomogeneousConversionError(HomogeneousConversionError::UnsupportedType{crafted}));
  }
  // Empty arrays that the input pays for are built: one per value, and a few of the type's own.
  Values many(1000, "v");
  // Each element needs 4 nodes: the tuple, its integer, and 2 for the empty array. That is what
  // its one value pays for, and the outer array is covered by the type's own share.
  const QuonType paid = tarr(QuonType::new_tuple(QuonType::integer(), tarr(QuonType::integer(), 0)), 1000);
  const auto ok = Value::from_underlying_values(many, paid);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_type(), paid);
  // The budget is again 24, and three empty arrays cost only 6, so even a single value is enough
  // here.
  const QuonType few = QuonType::new_tuple(QuonType::integer(), tarr(tarr(QuonType::integer(), 0), 3));
  const auto small = Value::from_underlying_values({"a"}, few);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->to_type(), few);
  // Just past what 1,000 values and the type pay for (4 · (1000 + 5) nodes, each empty array
  // with its one-node inner type costing 2) is refused.
  const QuonType over = QuonType::new_tuple(QuonType::integer(), tarr(tarr(QuonType::integer(), 0), 2010));
  // 2008 empty arrays cost 4016 of the 4020 nodes, leaving 4 for the tuple, its integer and the
  // outer array. With 2010 the empty arrays alone use up all 4020 and nothing is left for those
  // three.
  const QuonType under = QuonType::new_tuple(QuonType::integer(), tarr(tarr(QuonType::integer(), 0), 2008));
  EXPECT_FALSE(Value::from_underlying_values(many, over));
  EXPECT_TRUE(Value::from_underlying_values(many, under));
}

TEST(HomogeneousValues, ErrorTexts) {
  using E = HomogeneousConversionError;
  struct Case {
    E error;
    std::string display;
    std::string debug;
  };
  const std::vector<Case> cases{
      {E::NotEnoughValues{}, "not enough underlying values to rebuild the value", "NotEnoughValues"},
      {E::NotPrimitiveType{tarr(QuonType::integer(), 3)},
       "Array { inner_type: Integer, size: 3 } is not a primitive type",
       "NotPrimitiveType(Array { inner_type: Integer, size: 3 })"},
      {E::BlobNotPrimitiveValue{QuonType::secret_blob()},
       "SecretBlob is a blob and cannot be converted into a primitive value", "BlobNotPrimitiveValue(SecretBlob)"},
      {E::UnsupportedType{QuonType::secret_blob()}, "underlying type SecretBlob is not supported",
       "UnsupportedType(SecretBlob)"},
      {TypeError::HomogeneousVecOnly, "only a vector with homogeneous types (same type variant) is allowed",
       "TypeError(HomogeneousVecOnly)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Only the alternative at index 4, the wrapped TypeError, has an underlying cause. Reordering
    // the alternatives would break this check.
    EXPECT_EQ(c.error.cause().has_value(), c.error.index() == 4);
  }
}

// Particles are written as their numbers alone, also when a vector of them goes in one run.
TEST(BlobPrimitiveType, ParticleVectorsAreTheirNumbers) {
  std::vector<math::EncodedModularNumber> numbers;
  std::vector<basic_types::EncodedUnitParticle> particles;
  for (std::size_t i = 0; i < 200; ++i) {
    // Lengths cycle from 0 to 32 bytes and the modulus tag from 0 to 8, so neighbouring elements
    // differ in size and a run of them cannot be written as one block of equal strides.
    const std::vector<std::uint8_t> value(i % 33, static_cast<std::uint8_t>(i * 3));
    numbers.emplace_back(value, static_cast<math::EncodedModulo>(i % 9));
    particles.push_back({numbers.back()});
  }
  EXPECT_EQ(*serde::compact::encode(particles), *serde::compact::encode(numbers));
  EXPECT_EQ(*serde::fixed::encode(particles), *serde::fixed::encode(numbers));
  // Bytes written for plain numbers are read back as particles, which shows that the two formats
  // are interchangeable in this direction too.
  EXPECT_EQ(*serde::fixed::decode<std::vector<basic_types::EncodedUnitParticle>>(*serde::fixed::encode(numbers)),
            particles);
}

TEST(BlobPrimitiveType, WireExamples) {
  using basic_types::EncodedUnitParticle;
  const math::EncodedModularNumber one{{1, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime};
  struct Case {
    BlobPrimitiveType<math::EncodedModularNumber> blob;
    std::string compact;
    std::string fixed;
  };
  // The compact form writes 300 as the marker fb followed by two little-endian bytes, 2c01 (0x012c
  // = 300), while small numbers take a single byte. The fixed form uses 8 little-endian bytes for
  // each length and for the size, and 4 for the modulus tag. In both, the order is element count,
  // then per element its length, bytes and tag, and last the unencoded size.
  const std::vector<Case> cases{
      {{{}, 0}, "0000", std::string(32, '0')},
      {{{}, 300},
       "00fb2c01",
       "0000000000000000"
       "2c01000000000000"},
      {{{one}, 5},
       "01080100000000000000"
       "0005",
       "0100000000000000"
       "0800000000000000"
       "0100000000000000"
       "00000000"
       "0500000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_hex(*serde::compact::encode(c.blob)), c.compact);
    EXPECT_EQ(core::to_hex(*serde::fixed::encode(c.blob)), c.fixed);
    EXPECT_EQ(*serde::compact::decode<decltype(c.blob)>(*core::from_hex(c.compact)), c.blob);
    // The particle element is written as its number alone.
    BlobPrimitiveType<EncodedUnitParticle> particles{{}, c.blob.unencoded_size};
    for (const auto& n : c.blob.value) particles.value.push_back(EncodedUnitParticle{n});
    EXPECT_EQ(core::to_hex(*serde::compact::encode(particles)), c.compact);
    EXPECT_EQ(core::to_hex(*serde::fixed::encode(particles)), c.fixed);
    // Held flat, the particles read back from those bytes.
    EXPECT_EQ(*serde::compact::decode<BlobPrimitiveType<EncodedUnitParticle>>(*core::from_hex(c.compact)), particles);
    EXPECT_EQ(*serde::fixed::decode<BlobPrimitiveType<EncodedUnitParticle>>(*core::from_hex(c.fixed)), particles);
  }
  // The element count need not agree with the unencoded size.
  const auto odd =
      serde::compact::decode<BlobPrimitiveType<math::EncodedModularNumber>>(*core::from_hex("02"
                                                                                            "080100000000000000"
                                                                                            "00"
                                                                                            "080200000000000000"
                                                                                            "00"
                                                                                            "00"));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->value.size(), 2u);
  EXPECT_EQ(odd->unencoded_size, 0u);
  // One element is announced with 8 bytes of value and then the input ends, which must come back
  // as an error.
  EXPECT_EQ(
      serde::compact::decode<BlobPrimitiveType<math::EncodedModularNumber>>(*core::from_hex("0108")).error().display(),
      "io error: unexpected end of file");
  // The debug text shows how many bytes a number has, not the bytes themselves.
  EXPECT_EQ((BlobPrimitiveType<math::EncodedModularNumber>{{one}, 5}).debug(),
            "BlobPrimitiveType { value: [EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime }], "
            "unencoded_size: 5 }");
}

}  // namespace
