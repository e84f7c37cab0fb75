/*
 * Pins down how QuonType behaves as a value and as bytes: names and text forms, structural
 * equality, deep copies, the split into public and secret, leaf counting and the two serde
 * encodings. The tests build types from the leaf factories and the array and tuple helpers, then
 * compare them with literal strings, counts or hex. The variant index ties these together, since
 * one number selects the leaf, its name and its encoded tag. The reader tests cover malformed
 * input and a bound on nesting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic_types/types/quon_type.hpp"
#include "core/display.hpp"
#include "core/hex.hpp"
#include "serde/serde.hpp"

namespace {

using basic_types::QuonType;
using basic_types::QuonValueKind;

QuonType array(QuonType inner, std::uint64_t size) { return QuonType::new_array(std::move(inner), size); }
QuonType tuple(QuonType l, QuonType r) { return QuonType::new_tuple(std::move(l), std::move(r)); }

// Expects well-formed hex, because the result is dereferenced without a check. Callers that write
// spaces for readability strip them first.
std::vector<std::uint8_t> bytes(const std::string& hex) { return *core::from_hex(hex); }

// The position of a string in names is itself the expected index, 0 for Integer up to 14 for
// ShamirParticleBoolean. Inserting or moving a kind shifts the later indexes, which changes
// encoded bytes as well as this list.
TEST(QuonType, LeavesHaveTheirIndexAndName) {
  const std::vector<std::string> names{"Integer",
                                       "UnsignedInteger",
                                       "Boolean",
                                       "SecretInteger",
                                       "SecretUnsignedInteger",
                                       "SecretNonZeroInteger",
                                       "SecretNonZeroUnsignedInteger",
                                       "SecretBoolean",
                                       "SecretBlob",
                                       "ShamirShareInteger",
                                       "ShamirShareUnsignedInteger",
                                       "ShamirShareBoolean",
                                       "ShamirParticleInteger",
                                       "ShamirParticleUnsignedInteger",
                                       "ShamirParticleBoolean"};
  for (std::uint8_t i = 0; i < names.size(); ++i) {
    const auto kind = static_cast<QuonValueKind>(i);
    auto t = QuonType::leaf(kind);
    // leaf() can come back empty, so this check has to be fatal: the lines below dereference the
    // result.
    ASSERT_TRUE(t.has_value()) << i;
    EXPECT_EQ(t->discriminant(), kind);
    EXPECT_TRUE(t->is_primitive());
    EXPECT_TRUE(t->children().empty());
    EXPECT_EQ(t->display(), names[i]);
    EXPECT_EQ(t->debug(), names[i]);
    EXPECT_EQ(basic_types::kind_name(kind), names[i]);
    EXPECT_EQ(t->leaf_count(), 1u);
    // One byte compact, four bytes fixed-width, and back.
    EXPECT_EQ(*serde::compact::encode(*t), std::vector<std::uint8_t>{i});
    // The fixed form writes the index as a 32-bit little-endian number, so index 8 becomes 08 00
    // 00 00.
    EXPECT_EQ(*serde::fixed::encode(*t), (std::vector<std::uint8_t>{i, 0, 0, 0}));
    EXPECT_EQ(*serde::compact::decode<QuonType>(std::vector<std::uint8_t>{i}), *t);
  }
  // An array or tuple needs inner types, which an index alone cannot supply, so leaf() yields
  // nothing for these two kinds.
  EXPECT_FALSE(QuonType::leaf(QuonValueKind::Array).has_value());
  EXPECT_FALSE(QuonType::leaf(QuonValueKind::Tuple).has_value());
  EXPECT_EQ(QuonType::secret_non_zero_unsigned_integer().discriminant(), QuonValueKind::SecretNonZeroUnsignedInteger);
  // The default is the kind with index 0, which is also the state a moved-from type is left in.
  EXPECT_EQ(QuonType().discriminant(), QuonValueKind::Integer);
}

TEST(QuonType, TextForms) {
  const auto arr = array(QuonType::secret_integer(), 3);
  EXPECT_EQ(arr.display(), "Array [SecretInteger:3]");
  // Formatting through fmt has to give the same text as display().
  EXPECT_EQ(fmt::format("{}", arr), "Array [SecretInteger:3]");
  EXPECT_EQ(tuple(QuonType::integer(), arr).display(), "Tuple (Integer, Array [SecretInteger:3])");
  // debug() spells out the field names, where display() uses the short bracketed form.
  EXPECT_EQ(arr.debug(), "Array { inner_type: SecretInteger, size: 3 }");
  EXPECT_EQ(tuple(QuonType::integer(), QuonType::boolean()).debug(),
            "Tuple { left_type: Integer, right_type: Boolean }");
  EXPECT_EQ(tuple(QuonType::integer(), arr).debug(),
            "Tuple { left_type: Integer, right_type: Array { inner_type: SecretInteger, size: 3 } }");
  // The pretty form puts each field on its own line, indents four spaces per level and ends every
  // field with a comma, the last one included. A leaf has no fields and stays a bare name.
  EXPECT_EQ(tuple(QuonType::integer(), arr).debug_pretty(),
            "Tuple {\n"
            "    left_type: Integer,\n"
            "    right_type: Array {\n"
            "        inner_type: SecretInteger,\n"
            "        size: 3,\n"
            "    },\n"
            "}");
  EXPECT_EQ(QuonType::boolean().debug_pretty(), "Boolean");
  EXPECT_EQ(basic_types::kind_name(QuonValueKind::Tuple), "Tuple");
}

TEST(QuonType, EqualityIsStructural) {
  EXPECT_EQ(array(QuonType::boolean(), 3), array(QuonType::boolean(), 3));
  EXPECT_NE(array(QuonType::boolean(), 3), array(QuonType::boolean(), 4));
  EXPECT_NE(array(QuonType::boolean(), 3), array(QuonType::secret_boolean(), 3));
  // Equality separates a non-zero kind from its plain kind; has_same_primitive() is the looser
  // comparison.
  EXPECT_NE(QuonType::secret_integer(), QuonType::secret_non_zero_integer());
  EXPECT_EQ(tuple(QuonType::integer(), QuonType::boolean()), tuple(QuonType::integer(), QuonType::boolean()));
  EXPECT_NE(tuple(QuonType::integer(), QuonType::boolean()), tuple(QuonType::boolean(), QuonType::integer()));
  // Holding the same leaves is not enough: both sides contain two integers but differ in their
  // outer kind.
  EXPECT_NE(array(QuonType::integer(), 2), tuple(QuonType::integer(), QuonType::integer()));
}

TEST(QuonType, CopiesAreDeepAndMovesLeaveInteger) {
  auto original = tuple(array(QuonType::secret_blob(), 2), QuonType::boolean());
  auto copy = original.clone();
  EXPECT_EQ(copy, original);
  // Equal content at different addresses shows that the clone has its own nodes and does not share
  // the original's.
  EXPECT_NE(&copy.as_tuple()->left_type, &original.as_tuple()->left_type);
  QuonType moved = std::move(original);
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(original, QuonType::integer());  // NOLINT(bugprone-use-after-move): documented state
  // Assigning a subtree of a type to the type itself.
  QuonType self = copy;
  // The left half is copied into a temporary first, so the source no longer depends on the tuple
  // that the assignment replaces.
  self = QuonType(self.as_tuple()->left_type);
  EXPECT_EQ(self, array(QuonType::secret_blob(), 2));
  QuonType inner_moved = copy;
  // Here the source still lives inside the target. Move assignment has to take the subtree out
  // before it releases the old tuple, or it would read a destroyed node. The const_cast is needed
  // because the parts are exposed as const.
  inner_moved = std::move(const_cast<QuonType&>(inner_moved.as_tuple()->right_type));
  EXPECT_EQ(inner_moved, QuonType::boolean());
}

TEST(QuonType, PartsAndChildren) {
  const auto t = tuple(QuonType::integer(), array(QuonType::boolean(), 7));
  ASSERT_TRUE(t.as_tuple());
  // Asking for the parts of the other compound kind gives an empty result, so callers can test it
  // instead of checking the discriminant first.
  EXPECT_FALSE(t.as_array());
  EXPECT_FALSE(t.is_primitive());
  EXPECT_EQ(t.discriminant(), QuonValueKind::Tuple);
  // Children come in wire order, left before right, and are reached through get().
  const auto children = t.children();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].get(), QuonType::integer());
  EXPECT_EQ(children[1].get(), array(QuonType::boolean(), 7));
  const auto parts = children[1].get().as_array();
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->inner_type, QuonType::boolean());
  EXPECT_EQ(parts->size, 7u);
  // An array has one child, its inner type, whatever its size: seven elements still give one
  // entry.
  EXPECT_EQ(children[1].get().children().size(), 1u);
}

TEST(QuonType, PublicAndSecret) {
  struct Case {
    QuonType type;
    bool is_public;
  };
  // Only the types decide, not the number of elements: an empty array of SecretInteger is still
  // not public. One secret half is enough to make a whole tuple secret, on either side, and share
  // and particle kinds count as secret too.
  const std::vector<Case> cases{
      {QuonType::integer(), true},
      {QuonType::unsigned_integer(), true},
      {QuonType::boolean(), true},
      {QuonType::secret_blob(), false},
      {QuonType::shamir_particle_boolean(), false},
      {array(QuonType::boolean(), 4), true},
      {array(QuonType::boolean(), 0), true},
      {array(QuonType::secret_integer(), 0), false},
      {tuple(QuonType::integer(), QuonType::secret_integer()), false},
      {tuple(QuonType::shamir_share_integer(), QuonType::integer()), false},
      {tuple(QuonType::integer(), array(QuonType::unsigned_integer(), 2)), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.is_public(), c.is_public) << c.type.debug();
    // The two predicates must stay exact opposites, so a type is never both or neither.
    EXPECT_EQ(c.type.contains_secret(), !c.is_public) << c.type.debug();
  }
}

TEST(QuonType, HasSamePrimitive) {
  struct Case {
    QuonType a, b;
    bool same;
  };
  // Leaves match when they share the underlying kind of value, whatever their protection: Integer
  // matches ShamirShareInteger but not UnsignedInteger. A leaf does not match an array of that
  // same leaf. The last row shows that two compound types match without their contents being
  // compared, here an array of integers and a tuple of booleans.
  const std::vector<Case> cases{
      {QuonType::integer(), QuonType::shamir_share_integer(), true},
      {QuonType::secret_non_zero_integer(), QuonType::shamir_particle_integer(), true},
      {QuonType::secret_non_zero_unsigned_integer(), QuonType::unsigned_integer(), true},
      {QuonType::secret_blob(), QuonType::secret_blob(), true},
      {QuonType::secret_boolean(), QuonType::boolean(), true},
      {QuonType::integer(), QuonType::unsigned_integer(), false},
      {QuonType::secret_blob(), QuonType::secret_boolean(), false},
      {QuonType::boolean(), array(QuonType::boolean(), 1), false},
      {array(QuonType::integer(), 2), tuple(QuonType::boolean(), QuonType::boolean()), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.has_same_primitive(c.b), c.same) << c.a.debug() << " / " << c.b.debug();
    // The relation has to be symmetric, so each row is also checked with its sides exchanged.
    EXPECT_EQ(c.b.has_same_primitive(c.a), c.same) << c.b.debug() << " / " << c.a.debug();
  }
}

TEST(QuonType, LeafCount) {
  // Arrays multiply and tuples add: 3 * (1 + 1) = 6.
  EXPECT_EQ(array(tuple(QuonType::integer(), QuonType::boolean()), 3).leaf_count(), 6u);
  EXPECT_EQ(array(QuonType::integer(), 0).leaf_count(), 0u);
  EXPECT_EQ(QuonType::secret_blob().leaf_count(), 1u);
  EXPECT_EQ(tuple(array(QuonType::integer(), 5), QuonType::boolean()).leaf_count(), 6u);
  // Counts that do not fit saturate instead of wrapping around to something small.
  const auto huge = array(array(QuonType::integer(), 1ull << 32), 1ull << 32);
  // 2^32 * 2^32 is 2^64, one more than the largest 64-bit count, and would wrap around to 0.
  EXPECT_EQ(huge.leaf_count(), UINT64_MAX);
  // Addition saturates as well; the maximum plus one would otherwise also become 0.
  EXPECT_EQ(tuple(huge, QuonType::integer()).leaf_count(), UINT64_MAX);
  // Saturation must not hide a zero factor: no copies of a huge type is still no leaves. The next
  // line has the zero on the inside.
  EXPECT_EQ(array(huge, 0).leaf_count(), 0u);
  EXPECT_EQ(array(array(QuonType::integer(), 0), UINT64_MAX).leaf_count(), 0u);
}

TEST(QuonType, WireExamples) {
  struct Case {
    QuonType type;
    std::string compact;
    std::string fixed;
  };
  // Both forms write the index, then the inner type, then the size. Compact numbers up to 250 take
  // one byte; fb, fc and fd announce a little-endian number of two, four or eight bytes. So 250 is
  // fa, 251 is fb fb 00 and 300 is fb 2c 01. The fixed form spends four bytes on an index and
  // eight on a size.
  const std::vector<Case> cases{
      {QuonType::boolean(), "02", "02000000"},
      {array(QuonType::secret_integer(), 3), "0f0303",
       "0f00000003000000"
       "0300000000000000"},
      {tuple(QuonType::integer(), array(QuonType::boolean(), 300)), "10000f02fb2c01",
       "10000000"
       "00000000"
       "0f000000"
       "02000000"
       "2c01000000000000"},
      {array(QuonType::boolean(), 250), "0f02fa", "0f00000002000000fa00000000000000"},
      {array(QuonType::boolean(), 251), "0f02fbfb00", "0f00000002000000fb00000000000000"},
      {array(QuonType::boolean(), 65536), "0f02fc00000100", "0f000000020000000000010000000000"},
      {array(QuonType::boolean(), 1ull << 32), "0f02fd0000000001000000", "0f000000020000000000000001000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_hex(*serde::compact::encode(c.type)), c.compact) << c.type.debug();
    EXPECT_EQ(core::to_hex(*serde::fixed::encode(c.type)), c.fixed) << c.type.debug();
    EXPECT_EQ(*serde::compact::decode<QuonType>(bytes(c.compact)), c.type);
    EXPECT_EQ(*serde::fixed::decode<QuonType>(bytes(c.fixed)), c.type);
  }
  // A longer integer form than needed is accepted.
  EXPECT_EQ(*serde::compact::decode<QuonType>(bytes("0f02fb0500")), array(QuonType::boolean(), 5));
  // The marker also works for the index: fb 10 00 is 16, a tuple, and the two zero bytes are its
  // Integer halves.
  EXPECT_EQ(*serde::compact::decode<QuonType>(bytes("fb10000000")), tuple(QuonType::integer(), QuonType::integer()));
}

TEST(QuonType, ReaderRefusals) {
  struct Case {
    std::string compact;
    std::string error;
  };
  // An index is checked wherever a type may start: at the top, inside an array and in the right
  // half of a tuple, where fb 20 00 reads as 32. The fd row holds 2^32, which fails earlier
  // because an index must fit 32 bits. The last rows stop before an array's size or a tuple's
  // right half.
  const std::vector<Case> cases{
      {"11", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"0f11", "invalid value: integer `17`, expected variant index 0 <= i < 17"},
      {"10 00 fb2000", "invalid value: integer `32`, expected variant index 0 <= i < 17"},
      {"fd0000000001000000", "Invalid u32 4294967296: you may have a version disagreement?"},
      {"fe", "Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"ff", "byte 255 is reserved as an extension point; it should not be encoding anything"},
      {"", "io error: unexpected end of file"},
      {"0f02", "io error: unexpected end of file"},
      {"1000", "io error: unexpected end of file"},
  };
  for (const auto& c : cases) {
    std::string hex = c.compact;
    std::erase(hex, ' ');
    const auto r = serde::compact::decode<QuonType>(bytes(hex));
    ASSERT_FALSE(r.has_value()) << c.compact;
    EXPECT_EQ(r.error().display(), c.error) << c.compact;
  }
  // The fixed reader goes through the same range check, with 17 written in four bytes.
  const auto fixed = serde::fixed::decode<QuonType>(bytes("11000000"));
  ASSERT_FALSE(fixed.has_value());
  EXPECT_EQ(fixed.error().display(), "invalid value: integer `17`, expected variant index 0 <= i < 17");
}

TEST(QuonType, ReaderBoundsNesting) {
  // 200 nested arrays read fine; 100000 are refused instead of exhausting the stack.
  auto nested = [](std::size_t depth) {
    // Index bytes run from the outermost array inwards, then comes the Boolean leaf, then the
    // sizes from the innermost outwards. Depth 2 gives 0f 0f 02 01 01.
    std::vector<std::uint8_t> in;
    for (std::size_t i = 0; i < depth; ++i) in.push_back(0x0f);
    in.push_back(0x02);
    for (std::size_t i = 0; i < depth; ++i) in.push_back(0x01);
    return in;
  };
  const auto ok = serde::compact::decode<QuonType>(nested(200));
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  // Every size is 1, so the product stays 1 at any depth.
  EXPECT_EQ(ok->leaf_count(), 1u);
  const auto deep = serde::compact::decode<QuonType>(nested(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().display(), "nesting depth limit exceeded");
}

}  // namespace
