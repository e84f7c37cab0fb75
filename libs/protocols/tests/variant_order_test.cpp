// One value of every variant of every protocol enumeration: its bytes (which fix the variant
// order, one index byte per level of nesting), its round trip and its debug form.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <string>

#include "protocols/all.hpp"
#include "serde/serde.hpp"
#include "test_support.hpp"

namespace {

using namespace protocols;
using protocols_test::hex;
using protocols_test::seven;

// The outcome of one `add` call, reduced to strings and flags so that rows for different message
// types fit in one vector.
struct Row {
  std::string type;
  std::size_t index;
  // Hex without blanks, or a placeholder text that can never equal the expected hex when encoding
  // fails.
  std::string encoded;
  bool round_trips;
  bool size_pass_agrees;
  std::string debug;
  std::string expected_hex;
  std::string expected_debug;
};

// Collects rows for many enumerations and judges them together. `add` only records, so a test that
// leaves out `check` asserts nothing about its rows. Besides comparing rows, the table knows which
// variants it has seen, which lets it notice a variant nobody wrote a row for.
class Table {
 public:
  // Runs the value through encoding, decoding, the size pass and `debug`, and stores the results
  // beside the expectations. The expected hex may contain blanks; `hex` removes them before it is
  // stored.
  template <class T>
  void add(const T& value, std::string_view expected_hex, std::string expected_debug) {
    // The total comes from the type itself, not from the rows, so a variant added to an
    // enumeration makes `check` fail until a row covers it. Repeated calls for one type store the
    // same number again.
    variant_counts_[std::string(T::name)] = T::variant_count;
    // A set counts a variant once however many rows use it. The three InvRanStateMessage rows
    // leave {0, 1, 2}, which matches a variant count of 3.
    covered_[std::string(T::name)].insert(value.index());
    const auto encoded = serde::compact::encode(value);
    Row row{std::string(T::name),
            value.index(),
            encoded ? hex(*encoded) : "<encoding failed>",
            false,
            false,
            value.debug(),
            hex(expected_hex),
            std::move(expected_debug)};
    // Both flags start out false and are set only here, so a value that fails to encode is
    // reported by `check` instead of being dereferenced.
    if (encoded) {
      const auto decoded = serde::compact::decode<T>(*encoded);
      // The index is compared as well as the value, because some variants of one enumeration hold
      // the same payload type and differ in nothing else.
      row.round_trips = decoded && *decoded == value && decoded->index() == value.index();
      row.size_pass_agrees = serde::compact::encoded_size(value) == encoded->size();
    }
    rows_.push_back(std::move(row));
  }

  void check() const {
    for (const auto& r : rows_) {
      // Failures are reported from the shared loop below, so the trace is what tells the reader
      // which row caused them.
      SCOPED_TRACE(r.type + " variant " + std::to_string(r.index));
      EXPECT_EQ(r.encoded, r.expected_hex);
      EXPECT_TRUE(r.round_trips);
      EXPECT_TRUE(r.size_pass_agrees);
      EXPECT_EQ(r.debug, r.expected_debug);
    }
    for (const auto& [type, count] : variant_counts_) {
      // `add` fills both maps under the same key, so `at` finds an entry for each type listed
      // here. Comparing sizes is enough, since the set holds distinct indexes.
      EXPECT_EQ(covered_.at(type).size(), count) << type << ": not every variant has a row";
    }
  }
  // Counts the types passed to `add` directly. A message that appears only nested inside another
  // is not counted, so it needs rows of its own.
  std::size_t types() const { return variant_counts_.size(); }

 private:
  std::vector<Row> rows_;
  // Keyed by `T::name`, as is `covered_`; two types sharing a name would be merged into one entry.
  std::map<std::string, std::size_t> variant_counts_;
  std::map<std::string, std::set<std::size_t>> covered_;
};

// Empty payloads shared by the tests below. Each encodes as the single count byte 00, so in most
// rows the bytes before the last one are purely variant indexes.
const MultStateMessage mult{};
const PubMultStateMessage pub_mult{};
const PrimeRanStateMessage ran{};
const PrimeRevealStateMessage reveal{};

TEST(VariantOrder, RandomnessAndExponentiation) {
  Table t;
  // Index 00, then the payload: count 01, length 08, eight little-endian value bytes and the
  // modulus tag 00.
  t.add(Ran2qStateMessage::make<"PrimeRan">(PrimeRanStateMessage{{seven()}}), "00 01 08 0700000000000000 00",
        "Ran2qStateMessage::PrimeRan(RanStateMessage([EncodedModularNumber { value: <8 bytes>, modulo: "
        "U64SafePrime }]))");
  t.add(Ran2qStateMessage::make<"BinaryExtRan">(BinaryExtRanStateMessage{{1, 2, 3}}), "01 03 010203",
        "Ran2qStateMessage::BinaryExtRan(RanStateMessage(<3 bytes>))");

  t.add(AlphaStateMessage::make<"Ran2q">(Ran2qStateMessage::make<"BinaryExtRan">(BinaryExtRanStateMessage{{1, 2, 3}})),
        "00 01 03 010203", "AlphaStateMessage::Ran2q(Ran2qStateMessage::BinaryExtRan(RanStateMessage(<3 bytes>)))");

  t.add(ExpStateMessage::make<"Ran2q">(Ran2qStateMessage::make<"PrimeRan">(ran)), "00 00 00",
        "ExpStateMessage::Ran2q(Ran2qStateMessage::PrimeRan(RanStateMessage([])))");
  t.add(ExpStateMessage::make<"Shamir">(ShamirStateMessage{}), "01 00",
        "ExpStateMessage::Shamir(ShamirStateMessage([]))");
  // The number follows the message: index 02, the empty list 00, then 300 = 0x012c written as fb
  // 2c 01.
  t.add(ExpStateMessage::make<"Mult">(mult, 300u), "02 00 fb2c01", "ExpStateMessage::Mult(MultStateMessage([]), 300)");

  DiceStateMessage dice;
  for (std::size_t i = 0; i < 32; ++i) dice.contents[i] = static_cast<std::uint8_t>(i);
  // The outer index comes first: 00 for PassiveExp, 02 for Mult, 00 for the empty list, and the
  // small number 7 as one byte.
  t.add(LambdaStateMessage::make<"PassiveExp">(ExpStateMessage::make<"Mult">(mult, 7u)), "00 02 00 07",
        "LambdaStateMessage::PassiveExp(ExpStateMessage::Mult(MultStateMessage([]), 7))");
  // No count stands between the index 01 and the 32 bytes, because their number is fixed. The
  // rising values would expose any reordering.
  t.add(LambdaStateMessage::make<"Dice">(dice), "01 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
        "LambdaStateMessage::Dice(DiceStateMessage(<32 bytes>))");
  t.add(LambdaStateMessage::make<"Mult">(mult), "02 00", "LambdaStateMessage::Mult(MultStateMessage([]))");
  // The pair has no marker of its own: after the index 03 comes the modular list with its count
  // 01, then the byte list with its count 02.
  t.add(LambdaStateMessage::make<"Reveal2q">(
            Reveal2qStateMessage{{PrimeRevealStateMessage{{seven()}}, BinaryExtRevealStateMessage{{9, 8}}}}),
        "03 01 08 0700000000000000 00 02 0908",
        "LambdaStateMessage::Reveal2q(Reveal2qStateMessage((RevealStateMessage([EncodedModularNumber { value: <8 "
        "bytes>, modulo: U64SafePrime }]), RevealStateMessage(<2 bytes>))))");
  t.add(LambdaStateMessage::make<"Reveal">(reveal), "04 00", "LambdaStateMessage::Reveal(RevealStateMessage([]))");

  t.add(InvRanStateMessage::make<"Ran">(ran), "00 00", "InvRanStateMessage::Ran(RanStateMessage([]))");
  t.add(InvRanStateMessage::make<"Mult">(mult), "01 00", "InvRanStateMessage::Mult(MultStateMessage([]))");
  t.add(InvRanStateMessage::make<"Reveal">(reveal), "02 00", "InvRanStateMessage::Reveal(RevealStateMessage([]))");

  // Ran and RanZero carry the same payload type, so swapping them would still compile; only the
  // index byte 00 or 01 shows which one was sent.
  t.add(RanBitStateMessage::make<"Ran">(ran), "00 00", "RanBitStateMessage::Ran(RanStateMessage([]))");
  t.add(RanBitStateMessage::make<"RanZero">(ran), "01 00", "RanBitStateMessage::RanZero(RanStateMessage([]))");
  t.add(RanBitStateMessage::make<"PubMult">(pub_mult), "02 00", "RanBitStateMessage::PubMult(PubMultStateMessage([]))");

  t.add(RanBitwiseStateMessage::make<"RanBit">(RanBitStateMessage::make<"RanZero">(ran)), "00 01 00",
        "RanBitwiseStateMessage::RanBit(RanBitStateMessage::RanZero(RanStateMessage([])))");
  t.add(RanBitwiseStateMessage::make<"Ran">(ran), "01 00", "RanBitwiseStateMessage::Ran(RanStateMessage([]))");
  t.add(RanBitwiseStateMessage::make<"RanZero">(ran), "02 00", "RanBitwiseStateMessage::RanZero(RanStateMessage([]))");
  t.add(RanBitwiseStateMessage::make<"PubMult">(pub_mult), "03 00",
        "RanBitwiseStateMessage::PubMult(PubMultStateMessage([]))");

  // Three levels of nesting give three index bytes: 00 for RanBitwise, 00 for RanBit, 01 for
  // RanZero. The final 00 is the empty list.
  t.add(RanQuaternaryStateMessage::make<"RanBitwise">(
            RanBitwiseStateMessage::make<"RanBit">(RanBitStateMessage::make<"RanZero">(ran))),
        "00 00 01 00",
        "RanQuaternaryStateMessage::RanBitwise(RanBitwiseStateMessage::RanBit(RanBitStateMessage::RanZero("
        "RanStateMessage([]))))");
  t.add(RanQuaternaryStateMessage::make<"Mult">(mult), "01 00",
        "RanQuaternaryStateMessage::Mult(MultStateMessage([]))");

  t.check();
  // `check` can only judge types that have at least one row. This count catches an enumeration
  // whose rows have all been removed, or a new one added without updating the number.
  EXPECT_EQ(t.types(), 8u);
}

TEST(VariantOrder, ComparisonEqualityPolynomialAndConversion) {
  Table t;
  // The second byte belongs to the inner enumeration: Ran is index 1 of RanBitwiseStateMessage, as
  // its own row in the previous test pins down.
  t.add(PrepCompareStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"Ran">(ran)), "00 01 00",
        "PrepCompareStateMessage::RanBitwise(RanBitwiseStateMessage::Ran(RanStateMessage([])))");
  t.add(PrepCompareStateMessage::make<"RanQuaternary">(RanQuaternaryStateMessage::make<"Mult">(mult)), "01 01 00",
        "PrepCompareStateMessage::RanQuaternary(RanQuaternaryStateMessage::Mult(MultStateMessage([])))");
  // The two bit multiplications share a payload type, so 02 against 03 is the only difference on
  // the wire.
  t.add(PrepCompareStateMessage::make<"CompareLeastBitMult">(mult), "02 00",
        "PrepCompareStateMessage::CompareLeastBitMult(MultStateMessage([]))");
  t.add(PrepCompareStateMessage::make<"CompareMostBitMult">(mult), "03 00",
        "PrepCompareStateMessage::CompareMostBitMult(MultStateMessage([]))");
  // Reads from the outside in: 04 for PrepPrefixMult, 00 for InvRan, 02 for Reveal, 00 for the
  // empty list.
  t.add(PrepCompareStateMessage::make<"PrepPrefixMult">(
            PrepPrefixMultStateMessage::make<"InvRan">(InvRanStateMessage::make<"Reveal">(reveal))),
        "04 00 02 00",
        "PrepCompareStateMessage::PrepPrefixMult(PrepPrefixMultStateMessage::InvRan(InvRanStateMessage::Reveal("
        "RevealStateMessage([]))))");
  t.add(PrepCompareStateMessage::make<"RanZero">(ran), "05 00",
        "PrepCompareStateMessage::RanZero(RanStateMessage([]))");

  t.add(CompareStateMessage::make<"MaskedComparandsReveal">(reveal), "00 00",
        "CompareStateMessage::MaskedComparandsReveal(RevealStateMessage([]))");
  t.add(CompareStateMessage::make<"PubMult">(pub_mult), "01 00",
        "CompareStateMessage::PubMult(PubMultStateMessage([]))");
  // PubInnerProduct carries a PubMultStateMessage, which is why the debug text names that type
  // inside a differently named variant.
  t.add(CompareStateMessage::make<"PubInnerProduct">(pub_mult), "02 00",
        "CompareStateMessage::PubInnerProduct(PubMultStateMessage([]))");

  t.add(PrepPrefixMultStateMessage::make<"InvRan">(InvRanStateMessage::make<"Ran">(ran)), "00 00 00",
        "PrepPrefixMultStateMessage::InvRan(InvRanStateMessage::Ran(RanStateMessage([])))");
  t.add(PrepPrefixMultStateMessage::make<"Mult">(mult), "01 00",
        "PrepPrefixMultStateMessage::Mult(MultStateMessage([]))");

  // An enumeration with a single variant still writes its index byte. Dropping it as redundant
  // would change the format, here from 00 00 to 00.
  t.add(PublicOutputEqualityStateMessage::make<"PubMult">(pub_mult), "00 00",
        "PublicOutputEqualityStateMessage::PubMult(PubMultStateMessage([]))");

  // RanZero comes before Ran here, the reverse of RanBitStateMessage, so an index cannot be
  // carried over from one enumeration to another by variant name.
  t.add(PrepPublicOutputEqualityStateMessage::make<"RanZero">(ran), "00 00",
        "PrepPublicOutputEqualityStateMessage::RanZero(RanStateMessage([]))");
  t.add(PrepPublicOutputEqualityStateMessage::make<"Ran">(ran), "01 00",
        "PrepPublicOutputEqualityStateMessage::Ran(RanStateMessage([]))");

  t.add(PrivateOutputEqualityStateMessage::make<"Reveal">(PrimeRevealStateMessage{{seven()}}),
        "00 01 08 0700000000000000 00",
        "PrivateOutputEqualityStateMessage::Reveal(RevealStateMessage([EncodedModularNumber { value: <8 bytes>, "
        "modulo: U64SafePrime }]))");
  // PolyEval has index 01, and its only inner variant still adds a 00 before the empty list.
  t.add(PrivateOutputEqualityStateMessage::make<"PolyEval">(PolyEvalStateMessage::make<"PubMult">(pub_mult)),
        "01 00 00",
        "PrivateOutputEqualityStateMessage::PolyEval(PolyEvalStateMessage::PubMult(PubMultStateMessage([])))");

  t.add(PrepPrivateOutputEqualityStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"PubMult">(pub_mult)),
        "00 03 00",
        "PrepPrivateOutputEqualityStateMessage::RanBitwise(RanBitwiseStateMessage::PubMult(PubMultStateMessage([])))");
  // The inner 02 is RanZero's place in PrepPolyEvalStateMessage; in PrepCompareStateMessage the
  // same name has index 05.
  t.add(PrepPrivateOutputEqualityStateMessage::make<"PrepPolyEval">(PrepPolyEvalStateMessage::make<"RanZero">(ran)),
        "01 02 00",
        "PrepPrivateOutputEqualityStateMessage::PrepPolyEval(PrepPolyEvalStateMessage::RanZero(RanStateMessage([])))");

  t.add(PolyEvalStateMessage::make<"PubMult">(pub_mult), "00 00",
        "PolyEvalStateMessage::PubMult(PubMultStateMessage([]))");

  t.add(PrepPolyEvalStateMessage::make<"InvRan">(InvRanStateMessage::make<"Mult">(mult)), "00 01 00",
        "PrepPolyEvalStateMessage::InvRan(InvRanStateMessage::Mult(MultStateMessage([])))");
  // Uses the largest 32-bit number after a list that is not empty: the element ends with its
  // modulus tag 00, and only then comes fc with four ff bytes.
  t.add(PrepPolyEvalStateMessage::make<"Mult">(MultStateMessage{{seven()}}, 4294967295u),
        "01 01 08 0700000000000000 00 fcffffffff",
        "PrepPolyEvalStateMessage::Mult(MultStateMessage([EncodedModularNumber { value: <8 bytes>, modulo: "
        "U64SafePrime }]), 4294967295)");
  t.add(PrepPolyEvalStateMessage::make<"RanZero">(ran), "02 00",
        "PrepPolyEvalStateMessage::RanZero(RanStateMessage([]))");

  t.add(IfElseStateMessage::make<"Mult">(mult), "00 00", "IfElseStateMessage::Mult(MultStateMessage([]))");

  t.add(ShareToParticleStateMessage::make<"PubMult">(pub_mult), "00 00",
        "ShareToParticleStateMessage::PubMult(PubMultStateMessage([]))");

  t.add(PrepShareToParticleStateMessage::make<"RanZero">(ran), "00 00",
        "PrepShareToParticleStateMessage::RanZero(RanStateMessage([]))");
  // Wraps a message whose own variants are covered in the first test; its Reveal index 04 must be
  // the same there and here.
  t.add(PrepShareToParticleStateMessage::make<"Lambda">(LambdaStateMessage::make<"Reveal">(reveal)), "01 04 00",
        "PrepShareToParticleStateMessage::Lambda(LambdaStateMessage::Reveal(RevealStateMessage([])))");

  t.check();
  EXPECT_EQ(t.types(), 12u);
}

// The rows here nest enumerations from the two tests above, so a change to the order in
// CompareStateMessage or RanBitwiseStateMessage shows up in this test too.
TEST(VariantOrder, DivisionModuloAndTruncation) {
  Table t;
  t.add(PrepModuloStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"RanZero">(ran)), "00 02 00",
        "PrepModuloStateMessage::RanBitwise(RanBitwiseStateMessage::RanZero(RanStateMessage([])))");
  t.add(PrepModuloStateMessage::make<"PrepCompare">(PrepCompareStateMessage::make<"RanZero">(ran)), "01 05 00",
        "PrepModuloStateMessage::PrepCompare(PrepCompareStateMessage::RanZero(RanStateMessage([])))");

  t.add(ModuloStateMessage::make<"CReveal">(reveal), "00 00", "ModuloStateMessage::CReveal(RevealStateMessage([]))");
  // RandomComparison and CComparison both wrap a CompareStateMessage. The rows use the same inner
  // value, so 01 01 00 and 02 01 00 differ in the outer index alone.
  t.add(ModuloStateMessage::make<"RandomComparison">(CompareStateMessage::make<"PubMult">(pub_mult)), "01 01 00",
        "ModuloStateMessage::RandomComparison(CompareStateMessage::PubMult(PubMultStateMessage([])))");
  t.add(ModuloStateMessage::make<"CComparison">(CompareStateMessage::make<"PubMult">(pub_mult)), "02 01 00",
        "ModuloStateMessage::CComparison(CompareStateMessage::PubMult(PubMultStateMessage([])))");

  t.add(PrepModulo2mStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"Ran">(ran)), "00 01 00",
        "PrepModulo2mStateMessage::RanBitwise(RanBitwiseStateMessage::Ran(RanStateMessage([])))");
  t.add(PrepModulo2mStateMessage::make<"PrepCompare">(PrepCompareStateMessage::make<"CompareMostBitMult">(mult)),
        "01 03 00",
        "PrepModulo2mStateMessage::PrepCompare(PrepCompareStateMessage::CompareMostBitMult(MultStateMessage([])))");

  t.add(Modulo2mStateMessage::make<"CReveal">(reveal), "00 00",
        "Modulo2mStateMessage::CReveal(RevealStateMessage([]))");
  t.add(Modulo2mStateMessage::make<"CComparison">(CompareStateMessage::make<"PubInnerProduct">(pub_mult)), "01 02 00",
        "Modulo2mStateMessage::CComparison(CompareStateMessage::PubInnerProduct(PubMultStateMessage([])))");

  // 00 selects DivisionSecret, 06 selects Trunc among the ten division variants, 00 selects
  // CReveal, and the last 00 is the empty list.
  t.add(ModuloIntegerSecretDivisorStateMessage::make<"DivisionSecret">(
            DivisionIntegerSecretDivisorStateMessage::make<"Trunc">(Modulo2mStateMessage::make<"CReveal">(reveal))),
        "00 06 00 00",
        "ModuloIntegerSecretDivisorStateMessage::DivisionSecret(DivisionIntegerSecretDivisorStateMessage::Trunc("
        "Modulo2mStateMessage::CReveal(RevealStateMessage([]))))");
  t.add(ModuloIntegerSecretDivisorStateMessage::make<"Mult">(mult), "01 00",
        "ModuloIntegerSecretDivisorStateMessage::Mult(MultStateMessage([]))");

  t.add(DivisionIntegerPublicDivisorStateMessage::make<"Modulo">(ModuloStateMessage::make<"CReveal">(reveal)),
        "00 00 00",
        "DivisionIntegerPublicDivisorStateMessage::Modulo(ModuloStateMessage::CReveal(RevealStateMessage([])))");

  t.add(PrepDivisionIntegerSecretStateMessage::make<"PrepCompare">(
            PrepCompareStateMessage::make<"CompareLeastBitMult">(mult)),
        "00 02 00",
        "PrepDivisionIntegerSecretStateMessage::PrepCompare(PrepCompareStateMessage::CompareLeastBitMult("
        "MultStateMessage([])))");
  // The single-variant PrepTruncPrStateMessage sits in the middle and contributes the second byte,
  // 00, between the outer 01 and the inner 01 for Ran.
  t.add(PrepDivisionIntegerSecretStateMessage::make<"PrepTruncPr">(
            PrepTruncPrStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"Ran">(ran))),
        "01 00 01 00",
        "PrepDivisionIntegerSecretStateMessage::PrepTruncPr(PrepTruncPrStateMessage::RanBitwise("
        "RanBitwiseStateMessage::Ran(RanStateMessage([]))))");
  // 02 for PrepTrunc, 01 for PrepCompare, 05 for RanZero, then the empty list. The variant name
  // PrepTrunc differs from the type it holds, PrepModulo2mStateMessage.
  t.add(PrepDivisionIntegerSecretStateMessage::make<"PrepTrunc">(
            PrepModulo2mStateMessage::make<"PrepCompare">(PrepCompareStateMessage::make<"RanZero">(ran))),
        "02 01 05 00",
        "PrepDivisionIntegerSecretStateMessage::PrepTrunc(PrepModulo2mStateMessage::PrepCompare("
        "PrepCompareStateMessage::RanZero(RanStateMessage([]))))");

  using Div = DivisionIntegerSecretDivisorStateMessage;
  // The largest enumeration in these tests, with ten variants. SignCalculation, ScaleCompare and
  // Correction hold a CompareStateMessage, at indexes 0, 2 and 8.
  t.add(Div::make<"SignCalculation">(CompareStateMessage::make<"MaskedComparandsReveal">(reveal)), "00 00 00",
        "DivisionIntegerSecretDivisorStateMessage::SignCalculation(CompareStateMessage::MaskedComparandsReveal("
        "RevealStateMessage([])))");
  // SignCorrection, ScaleMult, Product and FinalSign each hold a bare MultStateMessage, so the
  // indexes 1, 3, 7 and 9 are what keeps their order fixed.
  t.add(Div::make<"SignCorrection">(mult), "01 00",
        "DivisionIntegerSecretDivisorStateMessage::SignCorrection(MultStateMessage([]))");
  t.add(Div::make<"ScaleCompare">(CompareStateMessage::make<"PubMult">(pub_mult)), "02 01 00",
        "DivisionIntegerSecretDivisorStateMessage::ScaleCompare(CompareStateMessage::PubMult(PubMultStateMessage([]"
        ")))");
  t.add(Div::make<"ScaleMult">(mult), "03 00",
        "DivisionIntegerSecretDivisorStateMessage::ScaleMult(MultStateMessage([]))");
  // The number belongs to the outer variant and so comes after the whole nested message: 04, 01,
  // 00, the empty list 00, then 251 as fb fb 00. The first fb is the width marker, the second is
  // the low byte of the number.
  t.add(Div::make<"MultTrunc">(MultTruncStateMessage::make<"Trunc">(TruncPrStateMessage::make<"Reveal">(reveal)), 251u),
        "04 01 00 00 fbfb00",
        "DivisionIntegerSecretDivisorStateMessage::MultTrunc(MultTruncStateMessage::Trunc(TruncPrStateMessage::"
        "Reveal(RevealStateMessage([]))), 251)");
  // Divide holds the same message type as MultTrunc but no number, so its bytes end with the
  // nested list.
  t.add(Div::make<"Divide">(MultTruncStateMessage::make<"Mult">(mult)), "05 00 00",
        "DivisionIntegerSecretDivisorStateMessage::Divide(MultTruncStateMessage::Mult(MultStateMessage([])))");
  // 06 for Trunc, 01 for CComparison, 01 for PubMult, 00 for the empty list.
  t.add(Div::make<"Trunc">(Modulo2mStateMessage::make<"CComparison">(CompareStateMessage::make<"PubMult">(pub_mult))),
        "06 01 01 00",
        "DivisionIntegerSecretDivisorStateMessage::Trunc(Modulo2mStateMessage::CComparison(CompareStateMessage::"
        "PubMult(PubMultStateMessage([]))))");
  t.add(Div::make<"Product">(mult), "07 00", "DivisionIntegerSecretDivisorStateMessage::Product(MultStateMessage([]))");
  t.add(Div::make<"Correction">(CompareStateMessage::make<"PubInnerProduct">(pub_mult)), "08 02 00",
        "DivisionIntegerSecretDivisorStateMessage::Correction(CompareStateMessage::PubInnerProduct("
        "PubMultStateMessage([])))");
  t.add(Div::make<"FinalSign">(mult), "09 00",
        "DivisionIntegerSecretDivisorStateMessage::FinalSign(MultStateMessage([]))");

  t.add(TruncPrStateMessage::make<"Reveal">(reveal), "00 00", "TruncPrStateMessage::Reveal(RevealStateMessage([]))");

  t.add(PrepTruncPrStateMessage::make<"RanBitwise">(RanBitwiseStateMessage::make<"PubMult">(pub_mult)), "00 03 00",
        "PrepTruncPrStateMessage::RanBitwise(RanBitwiseStateMessage::PubMult(PubMultStateMessage([])))");

  // Mult and Trunc differ in depth: the first goes straight to a list, while the second passes
  // through TruncPrStateMessage and so gains another index byte.
  t.add(MultTruncStateMessage::make<"Mult">(mult), "00 00", "MultTruncStateMessage::Mult(MultStateMessage([]))");
  t.add(MultTruncStateMessage::make<"Trunc">(TruncPrStateMessage::make<"Reveal">(reveal)), "01 00 00",
        "MultTruncStateMessage::Trunc(TruncPrStateMessage::Reveal(RevealStateMessage([])))");

  t.check();
  EXPECT_EQ(t.types(), 11u);
}

// The three variants that carry a 32-bit number after their message write it in the variable-length
// form, at every width boundary, and read it back.
TEST(VariantOrder, TrailingNumberOfTheThreeTupleVariants) {
  // 250 is the last value written as a single byte and 251 the first to need fb with two bytes.
  // 65536 is the first to need fc with four, low byte first: 00 00 01 00.
  const std::pair<std::uint32_t, std::string_view> numbers[] = {
      {0, "00"}, {250, "fa"}, {251, "fbfb00"}, {300, "fb2c01"}, {65536, "fc00000100"}, {4294967295u, "fcffffffff"},
  };
  for (const auto& [number, tail] : numbers) {
    SCOPED_TRACE(number);
    const auto exp = ExpStateMessage::make<"Mult">(mult, number);
    const auto poly = PrepPolyEvalStateMessage::make<"Mult">(mult, number);
    const auto div =
        DivisionIntegerSecretDivisorStateMessage::make<"MultTrunc">(MultTruncStateMessage::make<"Mult">(mult), number);
    // Wrapping puts the PassiveExp index 00 in front and changes nothing after it, so the number
    // is still the last thing written.
    const auto nested = LambdaStateMessage::make<"PassiveExp">(exp);
    // The message part is the same for each number, so the expected text is a fixed prefix plus
    // the tail. The strings here have no blanks and can be compared with `hex` output directly.
    EXPECT_EQ(hex(*serde::compact::encode(exp)), "0200" + std::string(tail));
    EXPECT_EQ(hex(*serde::compact::encode(poly)), "0100" + std::string(tail));
    EXPECT_EQ(hex(*serde::compact::encode(div)), "040000" + std::string(tail));
    EXPECT_EQ(hex(*serde::compact::encode(nested)), "000200" + std::string(tail));
    // Reading back shows that the decoder accepts each width; the byte comparisons above only test
    // the writer.
    EXPECT_EQ(*serde::compact::decode<ExpStateMessage>(*serde::compact::encode(exp)), exp);
    EXPECT_EQ(*serde::compact::decode<PrepPolyEvalStateMessage>(*serde::compact::encode(poly)), poly);
    EXPECT_EQ(*serde::compact::decode<DivisionIntegerSecretDivisorStateMessage>(*serde::compact::encode(div)), div);
  }
  // The same-named single-payload variants carry no number.
  EXPECT_EQ(hex(*serde::compact::encode(LambdaStateMessage::make<"Mult">(mult))), "0200");
  // Divide wraps the very message used for `div` above, yet its encoding stops after 05 00 00
  // because this variant has no number to append.
  EXPECT_EQ(hex(*serde::compact::encode(
                DivisionIntegerSecretDivisorStateMessage::make<"Divide">(MultTruncStateMessage::make<"Mult">(mult)))),
            "050000");
}

TEST(VariantOrder, AccessorsNameTheHeldVariant) {
  // A default MultTruncStateMessage holds its first variant with an empty list, which accounts for
  // the two 00 bytes in the encoding checked further down.
  auto msg = DivisionIntegerSecretDivisorStateMessage::make<"MultTrunc">(MultTruncStateMessage{}, 9u);
  EXPECT_EQ(msg.index(), 4u);
  EXPECT_EQ(msg.variant_name(), "MultTrunc");
  // An ASSERT is used because the next line dereferences the pointer; an EXPECT would carry on
  // into a null dereference.
  ASSERT_NE(msg.get_if<"MultTrunc">(), nullptr);
  EXPECT_EQ(msg.get_if<"MultTrunc">()->number, 9u);
  // Access goes by variant name, not payload type: Divide also carries a MultTruncStateMessage,
  // but asking for it while MultTrunc is held gives null.
  EXPECT_EQ(msg.get_if<"Divide">(), nullptr);
  // The pointer refers to the payload inside `msg`, so the write changes the message itself and
  // the next encoding ends in 0a instead of 09.
  msg.get_if<"MultTrunc">()->number = 10;
  EXPECT_EQ(hex(*serde::compact::encode(msg)), "0400000a");

  // A copy is independent of its source and encodes the same.
  auto copy = msg;
  EXPECT_EQ(copy, msg);
  // If the two shared their payload, this write would also turn the 10 in `msg` into 11, and both
  // checks below would fail.
  copy.get_if<"MultTrunc">()->number = 11;
  EXPECT_NE(copy, msg);
  EXPECT_EQ(msg.get_if<"MultTrunc">()->number, 10u);
}

}  // namespace
