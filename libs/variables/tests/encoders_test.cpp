/*
 * Checks how user secrets become field elements and come back: encode_secret turns a value into a
 * tree of elements tagged with a modulus, decode_secret reads such a tree, and the tests compare
 * bytes, types and error texts. Signed integers wrap around the modulus and blobs are cut into
 * chunks stored plus one. The edge values come from the big-integer moduli of dealer_model, so
 * they do not depend on the arithmetic under test. Templated checks hold the shared rules and run
 * once for each of the three widths, and the tests share no state.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "dealer_model.hpp"
#include "test_util.hpp"
#include "variables/secrets/encoders.hpp"

namespace {

using basic_types::EncodedSecret;
using basic_types::EncodedUnitSecret;
using basic_types::QuonInt;
using basic_types::QuonType;
using basic_types::QuonUint;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using dealer_model::Int;
using math::U128SafePrime;
using math::U256SafePrime;
using math::U64SafePrime;
namespace encoders = variables::encoders;

// Gives one byte for each character and no terminating zero, so "abc" becomes the three bytes 61
// 62 63.
core::WipedBytes text(const std::string& s) { return {s.begin(), s.end()}; }

// The hex of every element of an encoded secret, depth first, joined by blanks.
std::string element_hex(const EncodedSecret& secret) {
  std::string out;
  // Walks a copy, which leaves the caller's secret as it was. A secret without elements, such as
  // an empty array, gives an empty string.
  for (const auto& unit : EncodedSecret(secret).into_underlying_values()) {
    if (!out.empty()) out += " ";
    out += core::to_hex(unit.number.value);
  }
  return out;
}

// Pins the stored bytes for the 64-bit modulus, so a change that encoding and decoding make alike,
// which a round trip would miss, still fails here. Elements are written low byte first.
TEST(Encoders, WorkedExample64) {
  // h is (p - 1) / 2, the largest magnitude a signed secret can have: elements up to h read as
  // positive, those above it as negative.
  const Int h("9223372036318953473");
  const Int p("0xffffffffc0200003");
  struct Case {
    std::string name;
    UserValue value;
    std::string elements;
  };
  std::vector<Case> cases;
  cases.push_back({"5", UserValue::new_secret_integer(SecretInt(5)), "0500000000000000"});
  // A negative x is stored as p - |x|: -1 becomes 0xffffffffc0200002, whose low byte 02 comes
  // first.
  cases.push_back({"-1", UserValue::new_secret_integer(SecretInt(-1)), "020020c0ffffffff"});
  cases.push_back({"h", UserValue::new_secret_integer(SecretInt(h)), "010010e0ffffff7f"});
  // p - h equals h + 1, so this element is the direct neighbour of the one for h and only its
  // lowest byte differs.
  cases.push_back({"-h", UserValue::new_secret_integer(SecretInt(Int(-h))), "020010e0ffffff7f"});
  // Shares its element with -1 above. Only the kind of the secret tells the two apart when
  // decoding.
  cases.push_back(
      {"p-1", UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(p - 1)), "020020c0ffffffff"});
  // The bytes 61 62 63 are read as a little-endian number and one is added, which turns the first
  // byte into 62.
  cases.push_back({"abc", UserValue::new_secret_blob(text("abc")), "6262630000000000"});
  // A chunk holds six bytes at this width, so the seventh letter, 67, gets an element of its own
  // and is stored as 68.
  cases.push_back({"abcdefg", UserValue::new_secret_blob(text("abcdefg")), "6262636465660000 6800000000000000"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = encoders::encode_secret<U64SafePrime>(c.value);
    ASSERT_TRUE(encoded);
    // The type has to survive along with the number, since decoding picks its reading from it.
    EXPECT_EQ(encoded->to_type(), c.value.to_type());
    EXPECT_EQ(element_hex(*encoded), c.elements);
    for (const auto& unit : EncodedSecret(*encoded).into_underlying_values())
      EXPECT_EQ(unit.number.modulo, math::EncodedModulo::U64SafePrime);
    auto decoded = encoders::decode_secret<U64SafePrime>(*encoded);
    ASSERT_TRUE(decoded);
    // Compares serialized forms, which covers the kind as well as the value.
    EXPECT_EQ(test_util::fixed_hex(*decoded), test_util::fixed_hex(c.value));
  }
  // Two elements can hold anything from 7 to 12 bytes, so the true length has to be recorded
  // beside them.
  auto blob = encoders::encode_secret<U64SafePrime>(UserValue::new_secret_blob(text("abcdefg")));
  EXPECT_EQ(blob->get_if<QuonValueKind::SecretBlob>()->unencoded_size, 7u);
}

// Runs the limits of both integer families for one modulus M: signed values from -h to h, unsigned
// values from 0 to q - 1. The width in bytes is eight times the limb count.
template <class M>
void check_range_edges() {
  const auto w = dealer_model::width(8 * M::limbs);
  const Int h = w.p;
  const Int q = w.q;
  struct Case {
    UserValue value;
    bool accepted;
  };
  std::vector<Case> cases;
  cases.push_back({UserValue::new_secret_integer(SecretInt(h)), true});
  cases.push_back({UserValue::new_secret_integer(SecretInt(Int(-h))), true});
  cases.push_back({UserValue::new_secret_integer(SecretInt(h + 1)), false});
  cases.push_back({UserValue::new_secret_integer(SecretInt(Int(-(h + 1)))), false});
  // This is 2^64 for one limb, one more than the width can hold. It must be refused as too big and
  // not cut down to its low limbs, which are zero.
  cases.push_back({UserValue::new_secret_non_zero_integer(SecretInt(Int(Int(1) << (64 * M::limbs)))), false});
  cases.push_back({UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(q - 1)), true});
  // q itself would reduce to 0, so it has to be refused instead of wrapping.
  cases.push_back({UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(q)), false});
  cases.push_back(
      {UserValue::new_secret_non_zero_unsigned_integer(*SecretUint::from_integer(Int(Int(1) << (64 * M::limbs)))),
       false});
  // Non-zero kinds are not checked for zero.
  cases.push_back({UserValue::new_secret_non_zero_integer(SecretInt(0)), true});
  cases.push_back({UserValue::new_secret_non_zero_unsigned_integer(SecretUint(0)), true});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto encoded = encoders::encode_secret<M>(cases[i].value);
    ASSERT_EQ(encoded.has_value(), cases[i].accepted);
    if (!encoded) {
      EXPECT_EQ(encoded.error(), variables::EncodingError::prime_too_small());
      EXPECT_EQ(encoded.error().display(), "supplied integer secret is too big");
      // A refused value leaves no encoded secret, so the decoding below must not run for it.
      continue;
    }
    auto decoded = encoders::decode_secret<M>(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(test_util::fixed_hex(*decoded), test_util::fixed_hex(cases[i].value));
  }
  // Elements h and h + 1 read as +h and −h; 0 as 0 without a sign; q − 1 as −1.
  auto element = [&](const Int& v) {
    // Builds the element directly from the number, so decoding is tested on stored values without
    // passing through the encoder.
    return EncodedSecret::new_secret_integer(EncodedUnitSecret{{dealer_model::to_le(v, w.bytes), M::tag}});
  };
  // Pairs of stored element and expected reading. The sign changes between h and h + 1: h + 1
  // reads as (h + 1) - q, which is -h because q = 2h + 1.
  const std::vector<std::pair<Int, Int>> readings = {{h, h}, {h + 1, Int(-h)}, {0, 0}, {q - 1, -1}};
  for (const auto& [stored, read] : readings) {
    auto decoded = encoders::decode_secret<M>(element(stored));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Int(decoded->template get_if<QuonValueKind::SecretInteger>()->value()), read);
  }
}

TEST(Encoders, RangeEdgesAtEveryWidth) {
  check_range_edges<U64SafePrime>();
  check_range_edges<U128SafePrime>();
  check_range_edges<U256SafePrime>();
}

// Blob sizes around the chunk size c: nothing, one byte, one full chunk, one byte more and three
// full chunks. The element count is the size divided by c, rounded up.
template <class M>
void check_blob_sizes() {
  constexpr std::size_t c = encoders::blob_chunk_size<M>();
  const std::vector<std::pair<std::size_t, std::size_t>> sizes = {{0, 0}, {1, 1}, {c, 1}, {c + 1, 2}, {3 * c, 3}};
  for (const auto& [n, elements] : sizes) {
    SCOPED_TRACE(n);
    // A full chunk of ff bytes is the largest one, and adding one carries into the byte above it.
    // At c = 6 it becomes 2^48, which still fits the eight-byte element and stays below the
    // modulus.
    core::WipedBytes bytes(n, 0xff);
    if (n) bytes.back() = 0;  // trailing zero bytes come back
    auto encoded = encoders::encode_secret<M>(UserValue::new_secret_blob(bytes));
    ASSERT_TRUE(encoded);
    const auto& blob = *encoded->template get_if<QuonValueKind::SecretBlob>();
    EXPECT_EQ(blob.value.size(), elements);
    EXPECT_EQ(blob.unencoded_size, n);
    auto decoded = encoders::decode_secret<M>(*encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded->template get_if<QuonValueKind::SecretBlob>(), bytes);
  }
}

// A chunk is two bytes shorter than the element: 8 - 2, 16 - 2 and 32 - 2.
TEST(Encoders, BlobChunksAtEveryWidth) {
  EXPECT_EQ(encoders::blob_chunk_size<U64SafePrime>(), 6u);
  EXPECT_EQ(encoders::blob_chunk_size<U128SafePrime>(), 14u);
  EXPECT_EQ(encoders::blob_chunk_size<U256SafePrime>(), 30u);
  check_blob_sizes<U64SafePrime>();
  check_blob_sizes<U128SafePrime>();
  check_blob_sizes<U256SafePrime>();
}

// Edits the recorded size, or the elements themselves, after encoding to show what decoding does
// when the two disagree.
TEST(Encoders, BlobDecodingFollowsTheRecordedSize) {
  auto encoded = *encoders::encode_secret<U64SafePrime>(UserValue::new_secret_blob(text("abcdefg")));
  auto with_size = [&](std::uint64_t size) {
    auto blob = *encoded.get_if<QuonValueKind::SecretBlob>();
    blob.unencoded_size = size;
    return EncodedSecret::new_secret_blob(blob);
  };
  // Larger than elements × C: elements × C bytes (the second chunk's zero padding included).
  auto large = encoders::decode_secret<U64SafePrime>(with_size(1u << 30));
  // Two elements of six bytes give at most 12, so a recorded size of 2^30 does not make the result
  // any longer.
  ASSERT_TRUE(large);
  EXPECT_EQ(core::to_hex(*large->get_if<QuonValueKind::SecretBlob>()), "616263646566670000000000");
  // Smaller: exactly that many bytes.
  auto small = encoders::decode_secret<U64SafePrime>(with_size(2));
  EXPECT_EQ(core::to_hex(*small->get_if<QuonValueKind::SecretBlob>()), "6162");
  // An element holding 0 decodes to the low bytes of p − 1 without failing.
  auto zero = encoders::decode_secret<U64SafePrime>(EncodedSecret::new_secret_blob(
      {{EncodedUnitSecret{{std::vector<std::uint8_t>(8, 0), math::EncodedModulo::U64SafePrime}}}, 6}));
  // 0 less one wraps to p - 1, 0xffffffffc0200002, and its six low bytes are the result.
  ASSERT_TRUE(zero);
  EXPECT_EQ(core::to_hex(*zero->get_if<QuonValueKind::SecretBlob>()), "020020c0ffff");
  // A value at or above the modulus is reduced first: q + 5 reads as 5, less one 4.
  const auto blob_of = [](std::vector<std::uint8_t> value, math::EncodedModulo tag) {
    return EncodedSecret::new_secret_blob({{EncodedUnitSecret{{std::move(value), tag}}}, 6});
  };
  auto above = encoders::decode_secret<U64SafePrime>(
      blob_of({0x08, 0x00, 0x20, 0xc0, 0xff, 0xff, 0xff, 0xff}, math::EncodedModulo::U64SafePrime));
  // The stored number is 0xffffffffc0200008, which is q + 5.
  ASSERT_TRUE(above);
  EXPECT_EQ(core::to_hex(*above->get_if<QuonValueKind::SecretBlob>()), "040000000000");
  // Another width's element, or one of another length, is refused as the number's decoding refuses it.
  EXPECT_EQ(
      encoders::decode_secret<U64SafePrime>(
          blob_of(std::vector<std::uint8_t>(8, 1), math::EncodedModulo::U128SafePrime))
          .error()
          .display(),
      encoders::decode_secret<U64SafePrime>(EncodedSecret::new_secret_integer(EncodedUnitSecret{
                                                {std::vector<std::uint8_t>(8, 1), math::EncodedModulo::U128SafePrime}}))
          .error()
          .display());
  // Here the tag fits but the element is seven bytes long. Comparing with the integer path ties
  // the two refusals together without fixing their wording.
  EXPECT_EQ(
      encoders::decode_secret<U64SafePrime>(blob_of(std::vector<std::uint8_t>(7, 1), math::EncodedModulo::U64SafePrime))
          .error()
          .display(),
      encoders::decode_secret<U64SafePrime>(EncodedSecret::new_secret_integer(EncodedUnitSecret{
                                                {std::vector<std::uint8_t>(7, 1), math::EncodedModulo::U64SafePrime}}))
          .error()
          .display());
}

// The elements must come out depth first: the array's three integers, then the tuple's right side.
TEST(Encoders, ArraysAndTuplesKeepTheirOrder) {
  std::vector<UserValue> ints;
  for (int i = 1; i <= 3; ++i) ints.push_back(UserValue::new_secret_integer(SecretInt(-i)));
  auto value = UserValue::new_tuple(*UserValue::new_array(QuonType::secret_integer(), std::move(ints)),
                                    UserValue::new_secret_unsigned_integer(SecretUint(9)));
  auto encoded = encoders::encode_secret<U64SafePrime>(value);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->to_type(), value.to_type());
  // -1, -2 and -3 are p - 1, p - 2 and p - 3, so the lowest byte falls 02, 01, 00.
  EXPECT_EQ(element_hex(*encoded), "020020c0ffffffff 010020c0ffffffff 000020c0ffffffff 0900000000000000");
  auto decoded = encoders::decode_secret<U64SafePrime>(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(test_util::fixed_hex(*decoded), test_util::fixed_hex(value));
  // An empty array has no leaf to take a type from, so its element type must be carried over with
  // length 0.
  auto empty = encoders::encode_secret<U64SafePrime>(*UserValue::new_array(QuonType::secret_blob(), {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->to_type(), QuonType::new_array(QuonType::secret_blob(), 0));
}

// Clear values may appear in the message, as 5 and true do, but a secret one must show as
// <hidden>. The tuple case shows that one refused leaf fails the whole value and that the message
// names the leaf, not the tuple.
TEST(Encoders, RefusedKindsNameTheLeafWithoutItsValue) {
  struct Case {
    UserValue value;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({UserValue::new_integer(QuonInt(5)), "not implemented: Integer(QuonInt(5)) secret is unimplemented"});
  cases.push_back({UserValue::new_unsigned_integer(QuonUint(5)),
                   "not implemented: UnsignedInteger(QuonUint(5)) secret is unimplemented"});
  cases.push_back({UserValue::new_boolean(true), "not implemented: Boolean(true) secret is unimplemented"});
  cases.push_back(
      {UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(1)), UserValue::new_secret_boolean(false)),
       "not implemented: SecretBoolean(<hidden>) secret is unimplemented"});
  for (const auto& c : cases) {
    auto encoded = encoders::encode_secret<U64SafePrime>(c.value);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().display(), c.text);
  }
  // Decoding refuses every kind but the four integer kinds and blobs.
  auto unit = EncodedUnitSecret::encode(math::ModularNumber<U64SafePrime>::from_u64(1));
  // The element itself is valid for this modulus, so the refusal can only come from its kind.
  auto decoded = encoders::decode_secret<U64SafePrime>(EncodedSecret::new_shamir_share_integer(unit));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "not implemented: ShamirShareInteger(<hidden>) secret is unimplemented");
  // Another modulus's element fails without saying why.
  auto wide = encoders::decode_secret<U128SafePrime>(EncodedSecret::new_secret_integer(unit));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().display(), "modular number decoding failed");
}

// One value that cannot be encoded fails the whole map, even though "a" and "b" encoded well
// before "c" was added.
TEST(Encoders, NamedSecretsFailAsAWhole) {
  std::map<std::string, UserValue> secrets;
  secrets.emplace("a", UserValue::new_secret_integer(SecretInt(1)));
  secrets.emplace("b", UserValue::new_secret_blob(text("xyz")));
  auto encoded = encoders::encode_secrets<U64SafePrime>(secrets);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->size(), 2u);
  EXPECT_EQ(element_hex(encoded->at("b")), "79797a0000000000");
  secrets.emplace("c", UserValue::new_integer(QuonInt(1)));
  auto refused = encoders::encode_secrets<U64SafePrime>(secrets);
  ASSERT_FALSE(refused);
  // The alternative at index 3 is the unimplemented one, as for the other clear integers.
  EXPECT_EQ(refused.error().index(), 3u);
}

// Calls the per-node functions directly with too few finished children, a state the full walk does
// not normally reach. An entry points at its node and holds the results of its branches, so the
// tuple has to outlive it.
TEST(Encoders, NodeFunctionsReportMissingTupleBranches) {
  const auto tuple =
      UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(1)), UserValue::new_secret_integer(SecretInt(2)));
  variables::encoders::StackEntry<basic_types::UserPrimitiveTypes, basic_types::EncodedSecretTypes> entry{&tuple, {}};
  // Supplies one branch where the tuple needs two.
  entry.results.push_back(*encoders::encode_secret<U64SafePrime>(UserValue::new_secret_integer(SecretInt(1))));
  auto encoded = encoders::encode_node<U64SafePrime>(std::move(entry));
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().display(), "secret for a tuple's branch not found");

  const auto encoded_tuple = *encoders::encode_secret<U64SafePrime>(tuple);
  // The type parameters are swapped for the way back, and no branch result is supplied at all.
  // Decoding reports this as out of bounds, unlike the encoder.
  variables::encoders::StackEntry<basic_types::EncodedSecretTypes, basic_types::UserPrimitiveTypes> back{&encoded_tuple,
                                                                                                         {}};
  auto decoded = encoders::decode_node<U64SafePrime>(std::move(back));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().display(), "out of bounds");
}

TEST(Encoders, DeepNestingDoesNotRecurse) {
  // Thousands of nested tuples: the walk keeps its own stack.
  UserValue v = UserValue::new_secret_integer(SecretInt(7));
  // Each round puts the previous value on the left of a new tuple, so the 7 ends up 4000 levels
  // deep and there are 4001 leaves. One call per level could exhaust the call stack.
  for (int i = 0; i < 4000; ++i) v = UserValue::new_tuple(std::move(v), UserValue::new_secret_integer(SecretInt(i)));
  auto encoded = encoders::encode_secret<U64SafePrime>(v);
  ASSERT_TRUE(encoded);
  auto decoded = encoders::decode_secret<U64SafePrime>(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->to_type(), v.to_type());
}

}  // namespace
