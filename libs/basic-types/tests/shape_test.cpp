/*
 * Exercises the conversion from a QuonType to a TypeShape, which describes a leaf by visibility
 * and primitive, and the conversion back. The trip out drops the non-zero mark, and the trip back
 * can fail, so expectations are written as what comes back rather than as what went in. Nested
 * tuples and arrays check that errors, visibility rewrites and comparisons reach the leaves below
 * them. The tests share only one small helper and no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "basic_types/types/shape.hpp"

namespace {

using basic_types::PrimitiveKind;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::TypeShape;
using basic_types::Visibility;

// Dereferences the result without a check, so it must be given only kinds for which QuonType::leaf
// returns a value.
QuonType leaf(QuonValueKind k) { return *QuonType::leaf(k); }

TEST(TypeShape, LeafTableRoundTrip) {
  using K = QuonValueKind;
  using V = Visibility;
  using P = PrimitiveKind;
  // Two kind columns are needed because a shape has no place for the non-zero mark:
  // SecretNonZeroInteger becomes (Secret, Integer), which converts back to SecretInteger.
  struct Case {
    K kind;
    V visibility;
    P primitive;
    K back;  // what the shape converts back to
  };
  // The 15 rows cover 13 distinct visibility and primitive pairs, as the two non-zero kinds reuse
  // the pairs of the plain secret integers. SecretBlob is the one blob row; the other blob leaves
  // do not convert back.
  const std::vector<Case> cases{
      {K::Integer, V::Public, P::Integer, K::Integer},
      {K::UnsignedInteger, V::Public, P::UnsignedInteger, K::UnsignedInteger},
      {K::Boolean, V::Public, P::Boolean, K::Boolean},
      {K::SecretInteger, V::Secret, P::Integer, K::SecretInteger},
      {K::SecretUnsignedInteger, V::Secret, P::UnsignedInteger, K::SecretUnsignedInteger},
      {K::SecretNonZeroInteger, V::Secret, P::Integer, K::SecretInteger},
      {K::SecretNonZeroUnsignedInteger, V::Secret, P::UnsignedInteger, K::SecretUnsignedInteger},
      {K::SecretBoolean, V::Secret, P::Boolean, K::SecretBoolean},
      {K::SecretBlob, V::Secret, P::Blob, K::SecretBlob},
      {K::ShamirShareInteger, V::ShamirShare, P::Integer, K::ShamirShareInteger},
      {K::ShamirShareUnsignedInteger, V::ShamirShare, P::UnsignedInteger, K::ShamirShareUnsignedInteger},
      {K::ShamirShareBoolean, V::ShamirShare, P::Boolean, K::ShamirShareBoolean},
      {K::ShamirParticleInteger, V::ShamirParticle, P::Integer, K::ShamirParticleInteger},
      {K::ShamirParticleUnsignedInteger, V::ShamirParticle, P::UnsignedInteger, K::ShamirParticleUnsignedInteger},
      {K::ShamirParticleBoolean, V::ShamirParticle, P::Boolean, K::ShamirParticleBoolean},
  };
  for (const auto& c : cases) {
    const TypeShape shape = leaf(c.kind).to_shape();
    EXPECT_EQ(shape, TypeShape::leaf(c.visibility, c.primitive)) << basic_types::kind_name(c.kind);
    EXPECT_EQ(shape.leaf_visibility(), c.visibility);
    EXPECT_EQ(shape.leaf_primitive(), c.primitive);
    // Shares and particles count as secret too, not just Visibility::Secret. For a public leaf
    // this expects a present false, since an empty result would not compare equal to false.
    EXPECT_EQ(shape.leaf_is_secret(), c.visibility != V::Public);
    EXPECT_EQ(*QuonType::try_from_shape(shape), leaf(c.back));
  }
  // The non-zero mark is lost on the way through a shape.
  EXPECT_NE(*QuonType::try_from_shape(QuonType::secret_non_zero_unsigned_integer().to_shape()),
            QuonType::secret_non_zero_unsigned_integer());
}

TEST(TypeShape, BlobsWithoutATypeFail) {
  struct Case {
    Visibility visibility;
    const char* text;
  };
  // Each text is the bare description held by the error; display() adds the suffix, giving for
  // example "public variable blob is unimplemented".
  for (const Case& c : std::vector<Case>{{Visibility::Public, "public variable blob"},
                                         {Visibility::ShamirShare, "shamir share blob"},
                                         {Visibility::ShamirParticle, "shamir particle blob"}}) {
    const auto blob = TypeShape::leaf(c.visibility, PrimitiveKind::Blob);
    // The blob sits on the right of a convertible public integer, so the error must come up from
    // inside the tuple after the left half has succeeded.
    const auto shape = TypeShape::tuple(TypeShape::leaf(Visibility::Public, PrimitiveKind::Integer), blob);
    const auto r = QuonType::try_from_shape(shape);
    // Must be an ASSERT: the lines below call error(), which may not be read when a value is
    // present.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_EQ(r.error().display(), std::string(c.text) + " is unimplemented");
    EXPECT_EQ(r.error().debug(), std::string("UnimplementedError(\"") + c.text + "\")");
    // The given shape is left intact.
    EXPECT_EQ(*shape.right(), blob);
  }
  // The left half's error is the one returned.
  const auto both = TypeShape::tuple(TypeShape::leaf(Visibility::ShamirShare, PrimitiveKind::Blob),
                                     TypeShape::leaf(Visibility::Public, PrimitiveKind::Blob));
  EXPECT_EQ(QuonType::try_from_shape(both).error().text, "shamir share blob");
  // An array passes on its inner shape's error unchanged, with no mention of the array or its
  // size.
  EXPECT_EQ(QuonType::try_from_shape(TypeShape::array(2, TypeShape::leaf(Visibility::Public, PrimitiveKind::Blob)))
                .error()
                .text,
            "public variable blob");
  EXPECT_EQ(basic_types::UnimplementedError{"a \"q\"\\\n\x01"}.debug(), R"(UnimplementedError("a \"q\"\\\n\u{1}"))");
}

TEST(TypeShape, RewritesVisibilities) {
  // A tuple of particles and an array of public booleans.
  const QuonType particles = QuonType::new_tuple(
      QuonType::shamir_particle_integer(),
      QuonType::new_array(QuonType::new_tuple(QuonType::boolean(), QuonType::shamir_particle_boolean()), 4));
  // On a tuple or array leaf_visibility() is empty, which never equals ShamirParticle, so this is
  // false there without a separate check.
  auto is_particle = [](const TypeShape& s) { return s.leaf_visibility() == Visibility::ShamirParticle; };
  const auto secret =
      QuonType::try_from_shape(TypeShape::map_leaves(particles.to_shape(), Visibility::Secret, is_particle));
  EXPECT_EQ(*secret, QuonType::new_tuple(
                         QuonType::secret_integer(),
                         QuonType::new_array(QuonType::new_tuple(QuonType::boolean(), QuonType::secret_boolean()), 4)));
  // Output share to output: every non-public leaf becomes secret.
  const QuonType shares = QuonType::new_array(QuonType::shamir_share_unsigned_integer(), 3);
  // value_or(false) gives compound nodes, which have no secrecy of their own, a plain false.
  auto is_secret = [](const TypeShape& s) { return s.leaf_is_secret().value_or(false); };
  EXPECT_EQ(*QuonType::try_from_shape(TypeShape::map_leaves(shares.to_shape(), Visibility::Secret, is_secret)),
            QuonType::new_array(QuonType::secret_unsigned_integer(), 3));
  // A predicate that never answers true leaves the shape as it was.
  EXPECT_EQ(TypeShape::map_leaves(particles.to_shape(), Visibility::Public, [](const TypeShape&) { return false; }),
            particles.to_shape());
  // Compound nodes have no leaf attributes.
  EXPECT_FALSE(particles.to_shape().leaf_visibility());
  // Tests for an absent value, not for a false one: a present false would count as true here and
  // fail the check.
  EXPECT_FALSE(particles.to_shape().leaf_is_secret());
  EXPECT_FALSE(shares.to_shape().leaf_primitive());
}

// The size is part of both the type and its shape, and equality compares contents, so two
// separately built arrays of equal size and element match.
TEST(TypeShape, ArraysOfDifferentSizesDiffer) {
  const auto a = QuonType::new_array(QuonType::integer(), 2);
  const auto b = QuonType::new_array(QuonType::integer(), 3);
  EXPECT_NE(a, b);
  EXPECT_NE(a.to_shape(), b.to_shape());
  EXPECT_EQ(a.to_shape(), QuonType::new_array(QuonType::integer(), 2).to_shape());
  // The halves of a tuple are ordered: (integer, boolean) and (boolean, integer) are different
  // shapes.
  EXPECT_NE(QuonType::new_tuple(QuonType::integer(), QuonType::boolean()).to_shape(),
            QuonType::new_tuple(QuonType::boolean(), QuonType::integer()).to_shape());
  EXPECT_EQ(a.to_shape(), TypeShape::array(2, TypeShape::leaf(Visibility::Public, PrimitiveKind::Integer)));
  EXPECT_NE(a.to_shape(), TypeShape::array(2, TypeShape::leaf(Visibility::Secret, PrimitiveKind::Integer)));
}

TEST(TypeShape, DebugForm) {
  EXPECT_EQ(TypeShape::array(2, TypeShape::leaf(Visibility::Public, PrimitiveKind::Integer)).debug(),
            "Array { size: 2, inner: Leaf(Public, Integer) }");
}

}  // namespace
