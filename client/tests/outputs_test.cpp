// The result side's output conversion against the secrets' decoder: a secret that comes back as a
// recovered output reads as the same user value either way, and a blob's recorded size never makes
// more bytes than its elements carry.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/managers/result/outputs.hpp"
#include "test_util.hpp"
#include "variables/secrets/encoders.hpp"

namespace {

using basic_types::EncodedSecret;
using basic_types::EncodedSecretTypes;
using basic_types::QuonType;
using basic_types::QuonValueKind;
using basic_types::SecretInt;
using basic_types::SecretUint;
using basic_types::UserValue;
using corvane_client::managers::result::user_outputs;
using variables::OutputValue;
using variables::OutputValueTypes;
namespace encoders = variables::encoders;

// Copies by iterator range and not as a C string, so zero bytes inside `s` survive; the blob size
// cases below expect values that end in four of them.
core::WipedBytes text(const std::string& s) { return {s.begin(), s.end()}; }

// The encoded secret as the nodes would hand it back: the same elements, kinds and blob sizes.
OutputValue as_output(const EncodedSecret& secret) {
  // Called with a node and the already converted results of its children, so each branch builds
  // just its own level and the nesting comes from `transform_variable`.
  auto node = [](encoders::StackEntry<EncodedSecretTypes, OutputValueTypes> entry)
      -> std::expected<OutputValue, variables::EncodeVariableError> {
    const EncodedSecret& n = *entry.node;
    // Blob elements are unwrapped to their plain encoded numbers in the same order.
    // `unencoded_size` has to travel with them, because the elements alone don't tell where the
    // data ends and the padding starts.
    if (const auto* blob = n.get_if<QuonValueKind::SecretBlob>()) {
      std::vector<math::EncodedModularNumber> numbers;
      for (const auto& unit : blob->value) numbers.push_back(unit.number);
      return OutputValue::new_secret_blob(
          basic_types::BlobPrimitiveType<math::EncodedModularNumber>::make(std::move(numbers), blob->unencoded_size));
    }
    // The element type is taken from the source array, not from the converted children, so it
    // doesn't depend on there being any.
    if (const auto* array = n.as_array()) return *OutputValue::new_array(array->inner_type, std::move(entry.results));
    if (n.as_tuple()) return OutputValue::new_tuple(std::move(entry.results[0]), std::move(entry.results[1]));
    // Blobs, arrays and tuples have returned by now, so `scalar_payload` is dereferenced for
    // scalar kinds only. Passing the discriminant on keeps kinds apart that share a number format,
    // such as a plain and a non-zero integer.
    return *variables::detail::make_scalar_leaf<OutputValueTypes>(n.discriminant(),
                                                                  variables::detail::scalar_payload(n)->number);
  };
  return *encoders::transform_variable<OutputValueTypes>(secret, node);
}

// `M` picks the prime for encoding and decoding, while `prime` tells `user_outputs` the same thing
// at run time. The two must name the same prime, or the conversion fails on the first element.
template <class M>
void check_paths_agree(math::EncodedModulo prime) {
  struct Case {
    std::string name;
    UserValue value;
  };
  std::vector<Case> cases;
  cases.push_back({"positive", UserValue::new_secret_integer(SecretInt(5))});
  cases.push_back({"negative", UserValue::new_secret_integer(SecretInt(-7))});
  cases.push_back({"non-zero negative", UserValue::new_secret_non_zero_integer(SecretInt(-1))});
  cases.push_back({"unsigned", UserValue::new_secret_unsigned_integer(*SecretUint::from_integer(123456789))});
  cases.push_back({"non-zero unsigned", UserValue::new_secret_non_zero_unsigned_integer(*SecretUint::from_integer(1))});
  cases.push_back({"short blob", UserValue::new_secret_blob(text("abc"))});
  // 78 bytes, which at 6 bytes per element take at least 13 elements under the 64-bit prime. The
  // distinct "end" makes a lost or misplaced tail show up.
  cases.push_back({"blob over several elements", UserValue::new_secret_blob(text(std::string(75, 'x') + "end"))});
  cases.push_back({"empty blob", UserValue::new_secret_blob(text(""))});
  std::vector<UserValue> elements;
  elements.push_back(UserValue::new_secret_integer(SecretInt(-2)));
  elements.push_back(UserValue::new_secret_integer(SecretInt(3)));
  cases.push_back({"array", *UserValue::new_array(QuonType::secret_integer(), std::move(elements))});
  // A scalar next to a blob, so one value goes through the tuple, scalar and blob branches of
  // `as_output`.
  cases.push_back({"tuple", UserValue::new_tuple(UserValue::new_secret_integer(SecretInt(-9)),
                                                 UserValue::new_secret_blob(text("tuple half")))});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto encoded = encoders::encode_secret<M>(c.value);
    // A failed ASSERT returns from this helper only: the remaining cases for this prime are
    // skipped, but the calling test goes on to its next prime.
    ASSERT_TRUE(encoded) << encoded.error().display();
    auto decoded = encoders::decode_secret<M>(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().display();
    auto converted = user_outputs({{"out", as_output(*encoded)}}, prime);
    ASSERT_TRUE(converted) << converted.error();
    ASSERT_EQ(converted->count("out"), 1u);
    // Agreement between the two paths alone would also hold if both were wrong in the same way, so
    // the next check compares with the value that was encoded.
    EXPECT_EQ(test_util::fixed_hex(converted->at("out")), test_util::fixed_hex(*decoded));
    EXPECT_EQ(test_util::fixed_hex(converted->at("out")), test_util::fixed_hex(c.value));
  }
}

TEST(Outputs, SecretsReadTheSameAsTheSecretsDecoderReadsThem) {
  check_paths_agree<math::U64SafePrime>(math::EncodedModulo::U64SafePrime);
  check_paths_agree<math::U256SafePrime>(math::EncodedModulo::U256SafePrime);
}

// A blob's size comes from the nodes: the bytes are cut to it, and never made beyond what the
// elements carry (6 bytes each for the 64-bit prime), however large the size claims to be.
TEST(Outputs, BlobSizeIsBoundedByItsElements) {
  using M = math::U64SafePrime;
  auto encoded = encoders::encode_secret<M>(UserValue::new_secret_blob(text("abcdefgh")));
  ASSERT_TRUE(encoded);
  std::vector<math::EncodedModularNumber> elements;
  for (const auto& unit : encoded->get_if<QuonValueKind::SecretBlob>()->value) elements.push_back(unit.number);
  // The expected bytes below rest on this count: 8 bytes at 6 per element fill two elements, which
  // together carry 12 bytes.
  ASSERT_EQ(elements.size(), 2u);
  struct Case {
    std::uint64_t claimed;
    std::string bytes;
  };
  // Size 3 cuts inside the first element and 0 leaves nothing. 13 is one more than the 12 bytes
  // carried, so the result stops at 12: the 8 data bytes and the 4 zero bytes that pad the second
  // element. 2^62 must give the same 12 bytes, which also shows that the claimed size isn't used
  // for an allocation.
  const std::vector<Case> cases = {{8, "abcdefgh"},
                                   {3, "abc"},
                                   {0, ""},
                                   {13, std::string("abcdefgh") + std::string(4, '\0')},
                                   {std::uint64_t{1} << 62, std::string("abcdefgh") + std::string(4, '\0')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claimed);
    // `elements` is passed without a move because each round needs it again; only the claimed size
    // changes.
    const OutputValue output = OutputValue::new_secret_blob(
        basic_types::BlobPrimitiveType<math::EncodedModularNumber>::make(elements, c.claimed));
    auto converted = user_outputs({{"blob", output}}, math::EncodedModulo::U64SafePrime);
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_EQ(test_util::fixed_hex(converted->at("blob")),
              test_util::fixed_hex(UserValue::new_secret_blob(text(c.bytes))));
  }
}

// Public leaves are read as they stand (signed around zero), secret booleans by their zero test;
// an element of another prime fails with the output's name.
TEST(Outputs, PublicLeavesAndErrors) {
  using M = math::U64SafePrime;
  using Number = math::ModularNumber<M>;
  const auto leaf = [](QuonValueKind kind, const Number& n) {
    return *variables::detail::make_scalar_leaf<OutputValueTypes>(kind, n.encode());
  };
  std::map<std::string, OutputValue> outputs;
  // The negation of 1 is stored as the prime minus 1, a large number that has to come back as -1
  // and not as its unsigned reading.
  outputs.emplace("minus one", leaf(QuonValueKind::Integer, Number::from_u64(1).neg()));
  outputs.emplace("unsigned", leaf(QuonValueKind::UnsignedInteger, Number::from_u64(42)));
  outputs.emplace("true", leaf(QuonValueKind::Boolean, Number::from_u64(1)));
  outputs.emplace("secret false", leaf(QuonValueKind::SecretBoolean, Number::from_u64(0)));
  auto converted = user_outputs(outputs, math::EncodedModulo::U64SafePrime);
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_EQ(test_util::fixed_hex(converted->at("minus one")), "Integer=-1");
  EXPECT_EQ(test_util::fixed_hex(converted->at("unsigned")), "UnsignedInteger=42");
  EXPECT_EQ(test_util::fixed_hex(converted->at("true")), "Boolean=true");
  EXPECT_EQ(test_util::fixed_hex(converted->at("secret false")), "SecretBoolean=false");

  // The leaf is still encoded under the 64-bit prime while the conversion is told to expect the
  // 128-bit one.
  auto wrong_prime = user_outputs({{"x", leaf(QuonValueKind::SecretInteger, Number::from_u64(1))}},
                                  math::EncodedModulo::U128SafePrime);
  ASSERT_FALSE(wrong_prime);
  // `rfind` with position 0 can match only at the start of the string, so this is a prefix test
  // and leaves the rest of the message free to change.
  EXPECT_EQ(wrong_prime.error().rfind("output x: ", 0), 0u) << wrong_prime.error();
}

}  // namespace
