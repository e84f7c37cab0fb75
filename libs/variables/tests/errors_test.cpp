/*
 * Pins down the texts, causes and wire bytes of the variables library's error types. Tables pair
 * an error with its expected strings or hex, and a loop runs the same checks over the rows, with a
 * scoped trace naming the row that failed. Errors nest: a lower-level error converts into the one
 * that wraps it, so many rows are built from the inner error and check both the conversion and the
 * resulting text. The last two tests cover serialization, first as round trips through both
 * encodings and then as refusals of malformed input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serde/serde.hpp"
#include "test_util.hpp"
#include "variables/errors/decoding_error.hpp"
#include "variables/errors/encode_variable_error.hpp"
#include "variables/errors/encoding_error.hpp"
#include "variables/errors/mask_error.hpp"
#include "variables/errors/particle_creation_error.hpp"
#include "variables/errors/reconstruct_blinding_factors_error.hpp"
#include "variables/errors/recovered_output_error.hpp"

namespace {

using basic_types::QuonType;
using basic_types::TypeError;
using basic_types::UnimplementedError;
using variables::DecodingError;
using variables::EncodeVariableError;
using variables::EncodingError;
using variables::MaskError;
using variables::ParticleCreationError;
using variables::ReconstructBlindingFactorsError;
using variables::RecoveredOutputError;

struct Text {
  std::string display;
  std::string debug;
};

// Takes any error type that has display() and debug(). The checks are EXPECT, not ASSERT, so a
// wrong display text does not hide a wrong debug text.
void expect_texts(const auto& error, const Text& t) {
  EXPECT_EQ(error.display(), t.display);
  EXPECT_EQ(error.debug(), t.debug);
}

TEST(Errors, EncodingErrorTextsAndCauses) {
  // The rows given as UnimplementedError, EncodeVariableError or TypeError rely on implicit
  // conversion to EncodingError; making those constructors explicit would stop this table
  // compiling. The debug text shows which variant the conversion chose, and its name can differ
  // from the type's: an EncodeVariableError appears under TransformVariableError.
  const std::vector<std::pair<EncodingError, Text>> cases = {
      {EncodingError::prime_too_small(), {"supplied integer secret is too big", "PrimeTooSmall"}},
      {EncodingError::out_of_bounds(), {"out of bounds", "OutOfBounds"}},
      {EncodingError::secret_branch_not_found(), {"secret for a tuple's branch not found", "SecretBranchNotFound"}},
      {UnimplementedError{"x"}, {"not implemented: x is unimplemented", "Unimplemented(UnimplementedError(\"x\"))"}},
      {EncodeVariableError::missing_data(),
       {"the variable could not be transformed, data was missing", "TransformVariableError(MissingData)"}},
      {EncodeVariableError::unsupported_containment("SecretInteger"),
       {"SecretInteger can not contain elements", "TransformVariableError(UnsupportedContainment(\"SecretInteger\"))"}},
      {TypeError(TypeError::HomogeneousVecOnly),
       {"type error: only a vector with homogeneous types (same type variant) is allowed", "Type(HomogeneousVecOnly)"}},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text.debug);
    expect_texts(error, text);
  }
  // The cause is the inner error's own text, without the prefix the outer display adds: "x is
  // unimplemented" here, against "not implemented: x is unimplemented" in the table.
  EXPECT_EQ(EncodingError(UnimplementedError{"x"}).cause(), "x is unimplemented");
  EXPECT_EQ(EncodingError(TypeError(TypeError::NonEmptyVecOnly)).cause(), "only a non-empty vector is allowed");
  // A wrapped EncodeVariableError reports no cause, since its text already is the whole outer
  // display; a cause would repeat the same message.
  EXPECT_EQ(EncodingError(EncodeVariableError::missing_data()).cause(), std::nullopt);
  EXPECT_EQ(EncodingError::out_of_bounds().cause(), std::nullopt);
  // A range failure of a conversion becomes PrimeTooSmall.
  EXPECT_EQ(EncodingError(math::ConversionError{}), EncodingError::prime_too_small());
  // The type name is put in front of the fixed text unchecked, so an empty name leaves the leading
  // space in place.
  EXPECT_EQ(EncodeVariableError::unsupported_containment("").display(), " can not contain elements");
}

TEST(Errors, DecodingErrorTexts) {
  // Both ModularDecodingError rows expect identical texts: DecodingError prints one general
  // message whichever way the modular number failed to decode.
  const std::vector<std::pair<DecodingError, Text>> cases = {
      {DecodingError::Unsupported{}, {"unsupported decoding", "Unsupported"}},
      {DecodingError::FromBigIntError{}, {"bigint error decoding a biguint", "FromBigIntError"}},
      {DecodingError::FromUtf8Error{}, {"utf8 error decoding a string", "FromUtf8Error"}},
      {math::ModularDecodingError::value_length(), {"modular number decoding failed", "ModularDecoding"}},
      {math::ModularDecodingError::modulo_mismatch(), {"modular number decoding failed", "ModularDecoding"}},
      {DecodingError::out_of_bounds(), {"out of bounds", "OutOfBounds"}},
      {UnimplementedError{"y"}, {"not implemented: y is unimplemented", "Unimplemented(UnimplementedError(\"y\"))"}},
      {EncodeVariableError::missing_data(),
       {"the variable could not be transformed, data was missing", "TransformVariableError(MissingData)"}},
      {TypeError(TypeError::NonEmptyVecOnly),
       {"type error: only a non-empty vector is allowed", "Type(NonEmptyVecOnly)"}},
  };
  for (const auto& [error, text] : cases) {
    SCOPED_TRACE(text.debug);
    expect_texts(error, text);
  }
  // The particular modular failure is not offered as a cause either, so neither the texts nor
  // cause() tell a wrong length from a wrong modulus. MaskError differs here, as it prints the
  // inner message after "decoding: ".
  EXPECT_EQ(DecodingError(math::ModularDecodingError::value_length()).cause(), std::nullopt);
}

TEST(Errors, MaskReconstructParticleAndOutputTexts) {
  EXPECT_EQ(MaskError::mask_count_mismatch().display(), "the number of masks doesn't match the chunk count");
  EXPECT_EQ(MaskError::mask_not_found().display(), "mask not found");
  EXPECT_EQ(MaskError(math::DivByZero{}).display(), "arithmetic error: division by zero");
  EXPECT_EQ(MaskError(math::ModularDecodingError::modulo_mismatch()).display(), "decoding: modulo mismatch");
  EXPECT_EQ(MaskError(UnimplementedError{"shamir particle blob"}).display(),
            "not implemented: shamir particle blob is unimplemented");
  EXPECT_EQ(MaskError(TypeError(TypeError::HomogeneousVecOnly)).display(),
            "type error: only a vector with homogeneous types (same type variant) is allowed");
  EXPECT_EQ(MaskError::mask_not_found().debug(), "MaskNotFound");

  // Kept in a variable because it is wrapped once more below, where its full text must reappear
  // after the outer prefix.
  const ReconstructBlindingFactorsError no_shares(shamir::SecretSharerError::no_shares_provided());
  EXPECT_EQ(no_shares.display(), "recovery: no shares provided");
  EXPECT_EQ(ReconstructBlindingFactorsError(math::ModularDecodingError::value_length()).display(),
            "decoding: invalid value length");

  // Chains nest with nothing in between.
  EXPECT_EQ(ParticleCreationError(no_shares).display(),
            "failed to reconstruct blinding factors: recovery: no shares provided");
  EXPECT_EQ(ParticleCreationError(MaskError::mask_not_found()).display(), "failed to mask secret: mask not found");
  EXPECT_EQ(ParticleCreationError(ParticleCreationError::InputBlindingFactorsNotFound{"x"}).display(),
            "failed to find input blinding factors: x");
  EXPECT_EQ(ParticleCreationError(ParticleCreationError::BlindingFactorsMissing{"s"}).display(),
            "missing blinding factors for secret: s");
  EXPECT_EQ(ParticleCreationError(ParticleCreationError::BlindingFactorOffsets{"s"}).display(),
            "blinding factor offsets do not match the elements of secret: s");
  // The party id is not printed as decimal numbers. The text 12 is the Base58 form of the bytes 0
  // and 1: a leading zero byte becomes the digit 1, and the value 1 becomes the digit 2.
  EXPECT_EQ(ParticleCreationError(ParticleCreationError::DuplicatePartyShares{basic_types::PartyId({0, 1})}).display(),
            "duplicate blinding factor shares from party 12");

  EXPECT_EQ(RecoveredOutputError(RecoveredOutputError::NotAllowed{QuonType::shamir_particle_boolean()}).display(),
            "ShamirParticleBoolean is not allowed as recovered output");
  // An array type prints with its inner type and size, so the message identifies the whole refused
  // type and not just its outer kind.
  EXPECT_EQ(
      RecoveredOutputError(RecoveredOutputError::NotAllowed{QuonType::new_array(QuonType::shamir_share_integer(), 2)})
          .display(),
      "Array { inner_type: ShamirShareInteger, size: 2 } is not allowed as recovered output");
  // Unlike EncodingError and MaskError, this wrapper adds no "type error: " prefix to a TypeError.
  EXPECT_EQ(RecoveredOutputError(TypeError(TypeError::NonEmptyVecOnly)).display(),
            "only a non-empty vector is allowed");
}

// Fixes the byte layout, so reordering the variants breaks this test. Compact form writes the
// variant index and text lengths in one byte for these small values; fixed form uses four
// little-endian bytes for an index and eight for a length. For UnimplementedError{"ab"}, compact
// gives 03, 02, 6162, while fixed gives 03000000, 0200000000000000, 6162. A wrapped enum adds its
// own index after the outer one, as in 0501.
TEST(Errors, EncodingErrorWireBytes) {
  struct Case {
    EncodingError error;
    std::string compact;
    std::string fixed;
  };
  const std::vector<Case> cases = {
      {EncodingError::prime_too_small(), "00", "00000000"},
      {EncodingError::out_of_bounds(), "01", "01000000"},
      {EncodingError::secret_branch_not_found(), "02", "02000000"},
      {UnimplementedError{"ab"}, "03026162", "0300000002000000000000006162"},
      {EncodeVariableError::missing_data(), "0400", "0400000000000000"},
      {EncodeVariableError::unsupported_containment("Tuple"), "0401055475706c65",
       "04000000010000000500000000000000"
       "5475706c65"},
      {TypeError(TypeError::HomogeneousVecOnly), "0501", "0500000001000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.debug());
    EXPECT_EQ(test_util::compact_hex(c.error), c.compact);
    EXPECT_EQ(test_util::fixed_hex(c.error), c.fixed);
    const auto bytes = *serde::compact::encode(c.error);
    auto back = serde::compact::decode<EncodingError>(bytes);
    // ASSERT ends the test before the next line can dereference a failed decode.
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.error);
    auto fixed_back = serde::fixed::decode<EncodingError>(*serde::fixed::encode(c.error));
    ASSERT_TRUE(fixed_back);
    EXPECT_EQ(*fixed_back, c.error);
  }
}

TEST(Errors, OutOfRangeVariantIndexesAreRefused) {
  // Valid indexes run from 0 to 5, so 6 is the first one past the end. EncodeVariableError has two
  // variants, which makes 2 its first bad index.
  const std::vector<std::uint8_t> six{6};
  auto e = serde::compact::decode<EncodingError>(six);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "invalid value: integer `6`, expected variant index 0 <= i < 6");
  const std::vector<std::uint8_t> two{2};
  auto v = serde::compact::decode<EncodeVariableError>(two);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().display(), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // A payload that does not decode fails the whole value: a TypeError index of 2, a cut text.
  const std::vector<std::uint8_t> bad_type{5, 2};
  EXPECT_FALSE(serde::compact::decode<EncodingError>(bad_type));
  // Index 3 selects the variant that carries a text, 9 announces nine bytes, and only one follows.
  const std::vector<std::uint8_t> cut_text{3, 9, 'a'};
  EXPECT_FALSE(serde::compact::decode<EncodingError>(cut_text));
}

}  // namespace
