/*
 * Checks the two binary forms, the decoding errors, the key behaviour and the debug text of
 * SecretReferenceIdentifier. Literal hex is compared with the encoder's output and also fed to the
 * decoder, so an error made alike in both directions still shows. Malformed input goes through the
 * frame decoder, whose error text is compared. The key test uses the type in a hashed and in an
 * ordered map, exercising std::hash, equality and ordering.
 */
#include "execution_engine/jit_compiler/secret_reference_identifier.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unordered_map>

#include "core/hex.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"

namespace {

using execution_engine::jit_compiler::SecretReferenceIdentifier;

std::string hex(const std::vector<std::uint8_t>& b) { return core::to_hex(b); }
// Unlike a parser of spaced text, this passes its input straight to from_hex and dereferences the
// result, so cases must hold valid hex only.
std::vector<std::uint8_t> bytes(std::string_view h) { return *core::from_hex(h); }

TEST(SecretReferenceIdentifier, EncodesInBothFormsAndDecodesBack) {
  struct Case {
    SecretReferenceIdentifier id;
    const char* compact;
    const char* fixed;
  };
  // The compact form shortens lengths and numbers, while the fixed form spends eight little-endian
  // bytes on each: the first case takes 3 bytes against 24. The length counts bytes, not
  // characters, so the last name, x and one two-byte character, has length 3.
  const Case cases[] = {
      // Empty name and small numbers: the name's zero length, then one byte per number.
      {{"", 7, 250},
       "0007fa",
       "0000000000000000"
       "0700000000000000"
       "fa00000000000000"},
      {{"a", 251, 65536},
       "0161"
       "fbfb00"
       "fc00000100",
       "0100000000000000"
       "61"
       "fb00000000000000"
       "0000010000000000"},
      {{"x\xc3\xa9", 4294967296ull, ~0ull},
       "0378c3a9"
       "fd0000000001000000"
       "fdffffffffffffffff",
       "0300000000000000"
       "78c3a9"
       "0000000001000000"
       "ffffffffffffffff"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(*serde::compact::encode(c.id)), c.compact) << c.id.debug();
    EXPECT_EQ(hex(*serde::fixed::encode(c.id)), c.fixed) << c.id.debug();
    EXPECT_EQ(*serde::compact::decode<SecretReferenceIdentifier>(bytes(c.compact)), c.id);
    EXPECT_EQ(*serde::fixed::decode<SecretReferenceIdentifier>(bytes(c.fixed)), c.id);
  }
}

TEST(SecretReferenceIdentifier, RejectsTruncatedAndMalformedInput) {
  struct Case {
    const char* frame;
    const char* error;
  };
  // Each frame begins with the tag byte 00. In the last one the id and offset are well formed, so
  // the byte ff, which cannot occur in UTF-8, is the sole cause of the error.
  const Case cases[] = {
      {"00"
       "0261",
       "decoding: io error: unexpected end of file"},  // name shorter than its length
      {"00"
       "0161"
       "05",
       "decoding: io error: unexpected end of file"},  // offset missing
      {"00"
       "0161"
       "fe",
       "decoding: Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {"00"
       "01ff"
       "0000",
       "decoding: string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto decoded = serde::frame::decode<SecretReferenceIdentifier>(bytes(c.frame));
    // ASSERT ends the test here on an unexpected success, since error() below may be called only
    // on a failed result.
    ASSERT_FALSE(decoded) << c.frame;
    EXPECT_EQ(decoded.error().display(), c.error) << c.frame;
  }
}

TEST(SecretReferenceIdentifier, AllThreeFieldsTellKeysApart) {
  const SecretReferenceIdentifier base{"price", 3, 0};
  const SecretReferenceIdentifier other_offset{"price", 3, 1};
  const SecretReferenceIdentifier other_reference{"price", 4, 0};
  const SecretReferenceIdentifier other_name{"prices", 3, 0};

  std::unordered_map<SecretReferenceIdentifier, int> by_hash{{base, 1}, {other_offset, 2}};
  by_hash[other_reference] = 3;
  by_hash[other_name] = 4;
  // Replaces the value 1 stored for base with 5 and adds no entry, so the size stays at 4.
  by_hash[SecretReferenceIdentifier{"price", 3, 0}] = 5;  // same key as `base`
  EXPECT_EQ(by_hash.size(), 4u);
  EXPECT_EQ(by_hash.at(base), 5);
  EXPECT_EQ(by_hash.at(other_offset), 2);

  // Ordered by name, then reference id, then offset.
  std::map<SecretReferenceIdentifier, int> ordered{{other_name, 0}, {other_reference, 0}, {other_offset, 0}, {base, 0}};
  // The keys were inserted in reverse, so their sequence comes from the comparison. "prices" sorts
  // last although its id 3 is below 4, because the name outranks the id; likewise id 3 with offset
  // 1 precedes id 4 with offset 0.
  std::vector<SecretReferenceIdentifier> keys;
  for (const auto& [k, v] : ordered) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector{base, other_offset, other_reference, other_name}));
}

TEST(SecretReferenceIdentifier, DebugFormNamesEveryField) {
  // The quotes inside the name come out escaped. The parentheses around the braced value keep the
  // preprocessor from splitting the macro's arguments at its commas.
  EXPECT_EQ((SecretReferenceIdentifier{"my \"input\"", 1, 2}).debug(),
            R"(SecretReferenceIdentifier { input_name: "my \"input\"", reference_id: 1, offset: 2 })");
}

}  // namespace
