/*
 * Checks how a UserValue is built, typed, counted, copied and printed, and how TypeError is
 * encoded. Compile-time assertions come first and show which kinds a user value cannot hold. The
 * helpers below them build small secret values, and the tests compare to_type() of the result with
 * a QuonType built separately. Array construction is the one step here that can fail, and it
 * compares complete element types.
 */
#include <gtest/gtest.h>

#include <vector>

#include "basic_types/types/quon_value.hpp"
#include "basic_types/types/user_values.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::NeverPrimitiveType;
using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonUint;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::TypeError;
using basic_types::UserValue;

// Share and particle kinds cannot be put in a user value: no payload exists and no constructor.
static_assert(!std::is_default_constructible_v<NeverPrimitiveType>);
static_assert(!std::is_constructible_v<NeverPrimitiveType, int>);
// The probes are templates on purpose: an invalid expression that depends on V makes the concept
// false, while the same expression outside a template would be a compile error. declval supplies
// an argument of a type that cannot be constructed, since nothing here is evaluated.
template <class V>
concept CanMakeShare = requires {
  V::new_shamir_share_integer(std::declval<NeverPrimitiveType>());
};
template <class V>
concept CanMakeParticle = requires {
  V::new_shamir_particle_boolean(std::declval<NeverPrimitiveType>());
};
template <class V>
concept CanMakeLeaf = requires {
  V::template make_leaf<QuonValueKind::ShamirShareBoolean>(std::declval<NeverPrimitiveType>());
};
template <class V>
concept CanMakeSecret = requires {
  V::new_secret_integer(SecretInt(1));
};
static_assert(!CanMakeShare<UserValue> && !CanMakeParticle<UserValue> && !CanMakeLeaf<UserValue>);
// The positive probe guards the negative ones: it shows that a concept of this shape does hold
// when the constructor exists.
static_assert(CanMakeSecret<UserValue>);
static_assert(!UserValue::has_kind<QuonValueKind::ShamirParticleUnsignedInteger>);

UserValue si(std::int64_t v) { return UserValue::new_secret_integer(SecretInt(v)); }
UserValue sb(bool v) { return UserValue::new_secret_boolean(v); }
// Dereferences the result at once, so each element must have exactly the type inner. Tests that
// expect a refusal call new_array directly.
UserValue arr(QuonType inner, std::vector<UserValue> values) {
  return *UserValue::new_array(std::move(inner), std::move(values));
}
UserValue tup(UserValue l, UserValue r) { return UserValue::new_tuple(std::move(l), std::move(r)); }
QuonType tarr(QuonType inner, std::uint64_t n) { return QuonType::new_array(std::move(inner), n); }

TEST(QuonValue, ToType) {
  // With no elements to look at, the type has to come from the stored inner type.
  EXPECT_EQ(arr(QuonType::secret_integer(), {}).to_type(), tarr(QuonType::secret_integer(), 0));
  EXPECT_EQ(tup(si(1), arr(QuonType::secret_boolean(), {sb(true), sb(false), sb(true)})).to_type(),
            QuonType::new_tuple(QuonType::secret_integer(), tarr(QuonType::secret_boolean(), 3)));
  EXPECT_EQ(UserValue::new_secret_non_zero_unsigned_integer(SecretUint(0)).to_type(),
            QuonType::secret_non_zero_unsigned_integer());
  EXPECT_EQ(UserValue::new_secret_blob({1, 2, 3}).discriminant(), QuonValueKind::SecretBlob);
  EXPECT_EQ(tup(si(1), si(2)).discriminant(), QuonValueKind::Tuple);
}

TEST(QuonValue, NewArrayChecksFullTypes) {
  // An empty vector is accepted because the inner type is passed separately and need not be
  // derived from an element.
  EXPECT_TRUE(UserValue::new_array(QuonType::secret_integer(), {}).has_value());
  const auto wrong = UserValue::new_array(QuonType::secret_unsigned_integer(), {si(1)});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), TypeError::HomogeneousVecOnly);
  EXPECT_EQ(wrong.error().display(), "only a vector with homogeneous types (same type variant) is allowed");
  EXPECT_EQ(wrong.error().debug(), "HomogeneousVecOnly");
  EXPECT_EQ(TypeError(TypeError::NonEmptyVecOnly).display(), "only a non-empty vector is allowed");
  EXPECT_EQ(TypeError(TypeError::NonEmptyVecOnly).debug(), "NonEmptyVecOnly");

  // The size is part of an element's type, so an array of three does not fit where arrays of two
  // are declared, though both hold secret integers.
  const QuonType pair = tarr(QuonType::secret_integer(), 2);
  auto two = [] { return arr(QuonType::secret_integer(), {si(1), si(2)}); };
  EXPECT_FALSE(UserValue::new_array(pair, {two(), arr(QuonType::secret_integer(), {si(1), si(2), si(3)})}));
  EXPECT_TRUE(UserValue::new_array(pair, {two(), two()}));
  // Tuples with different halves are not homogeneous either.
  const QuonType t = QuonType::new_tuple(QuonType::secret_integer(), QuonType::secret_boolean());
  // The second tuple has the right leaves in the wrong order, which is enough for a refusal.
  EXPECT_FALSE(UserValue::new_array(t, {tup(si(1), sb(true)), tup(sb(true), si(1))}));
  EXPECT_TRUE(UserValue::new_array(t, {tup(si(1), sb(true)), tup(si(2), sb(false))}));
  // Non-zero kinds are not their plain kinds.
  EXPECT_FALSE(
      UserValue::new_array(QuonType::secret_integer(), {UserValue::new_secret_non_zero_integer(SecretInt(1))}));
}

// A bare leaf has no count here, unlike QuonType::leaf_count(), which gives 1 for it. Inside an
// array or tuple each leaf counts as one, so a blob adds 1 whatever its length: blobs of one and
// two bytes give 2. Nested arrays add up, 4 + 4 = 8, and a tuple of three() and one leaf gives 4.
TEST(QuonValue, LeafCount) {
  struct Case {
    UserValue value;
    std::optional<std::uint64_t> count;
  };
  auto three = [] { return arr(QuonType::secret_integer(), {si(1), si(2), si(3)}); };
  auto four = [] { return arr(QuonType::secret_integer(), {si(1), si(2), si(3), si(4)}); };
  const std::vector<Case> cases{
      {si(1), std::nullopt},
      {UserValue::new_secret_blob({1, 2, 3, 4}), std::nullopt},
      {three(), 3},
      {arr(QuonType::secret_integer(), {}), 0},
      {arr(tarr(QuonType::secret_integer(), 4), {four(), four()}), 8},
      {arr(tarr(QuonType::secret_integer(), 0),
           {arr(QuonType::secret_integer(), {}), arr(QuonType::secret_integer(), {})}),
       0},
      {tup(si(1), si(2)), 2},
      {tup(three(), si(1)), 4},
      {arr(QuonType::secret_blob(), {UserValue::new_secret_blob({1}), UserValue::new_secret_blob({2, 3})}), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.leaf_count(), c.count) << c.value.debug();
}

TEST(QuonValue, CopiesAreDeepAndDebugHidesSecrets) {
  const UserValue v = tup(arr(QuonType::boolean(), {UserValue::new_boolean(true)}), si(-42));
  UserValue copy = v;
  EXPECT_EQ(copy.to_type(), v.to_type());
  // Different addresses for the left halves show that the copy owns a separate tree.
  EXPECT_NE(&copy.as_tuple()->left(), &v.as_tuple()->left());
  // Hiding is decided per leaf: the public boolean is printed while the secret integer beside it
  // is not, and the kind name stays visible for both.
  EXPECT_EQ(copy.debug(),
            "Tuple { left: Array { inner_type: Boolean, values: [Boolean(true)] }, right: SecretInteger(<hidden>) }");
  // Searching for the digits catches a leak in any format, not just a change of the expected text.
  EXPECT_EQ(v.debug().find("42"), std::string::npos);
  EXPECT_EQ(UserValue::new_integer(QuonInt(-5)).debug(), "Integer(QuonInt(-5))");
  EXPECT_EQ(UserValue::new_unsigned_integer(QuonUint(7)).debug(), "UnsignedInteger(QuonUint(7))");
  EXPECT_EQ(UserValue::new_secret_blob({9, 9}).debug(), "SecretBlob(<hidden>)");
  // Moving leaves an empty array behind; assigning a part of a value to the value works.
  UserValue moved = std::move(copy);
  // The moved-from state is a valid value that can still be asked for its type, but it differs
  // from a moved-from QuonType, which becomes a plain Integer.
  EXPECT_EQ(copy.to_type(), tarr(QuonType::integer(), 0));  // NOLINT(bugprone-use-after-move)
  // The source is a part of the target's own tree, so it must be secured before the old tuple is
  // released.
  moved = moved.as_tuple()->right();
  EXPECT_EQ(moved.to_type(), QuonType::secret_integer());
  EXPECT_EQ(*moved.get_if<QuonValueKind::SecretInteger>(), SecretInt(-42));
  // Asking for another kind than the one held gives a null pointer, even for the closely related
  // public integer.
  EXPECT_EQ(moved.get_if<QuonValueKind::Integer>(), nullptr);
}

TEST(QuonValue, TypeErrorWireForm) {
  // The one-byte index is the whole encoding: NonEmptyVecOnly is 0 and HomogeneousVecOnly is 1.
  // Swapping the enumerators would change the meaning of encoded errors.
  EXPECT_EQ(*serde::compact::encode(TypeError(TypeError::HomogeneousVecOnly)), std::vector<std::uint8_t>{1});
  EXPECT_EQ(*serde::compact::encode(TypeError(TypeError::NonEmptyVecOnly)), std::vector<std::uint8_t>{0});
  EXPECT_EQ(*serde::compact::decode<TypeError>(std::vector<std::uint8_t>{1}), TypeError::HomogeneousVecOnly);
  // With two variants, 2 is the first index out of range and must be refused, not turned into an
  // unknown error.
  const auto bad = serde::compact::decode<TypeError>(std::vector<std::uint8_t>{2});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

}  // namespace
