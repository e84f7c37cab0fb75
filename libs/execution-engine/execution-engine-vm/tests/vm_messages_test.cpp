/*
 * Pins the compact wire bytes, the debug text and the decoding errors of the execution machine's
 * messages to literal values. The round-trip tests build a message, compare its encoding with
 * spaced hex and decode it again, while the refusal tests send hand-written bodies through the
 * frame decoder and compare the error text. Variant indexes are part of the expected bytes, so
 * reordering the variants of a message breaks these tests. The tests share only stateless helpers
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/hex.hpp"
#include "execution_engine/vm/router.hpp"
#include "execution_engine/vm/state.hpp"
#include "protocols/all.hpp"
#include "serde/frame.hpp"
#include "serde/serde.hpp"

namespace {

using namespace execution_engine::vm;
using namespace protocols;

// Blanks are dropped so that expected bytes can be grouped by field. The result of from_hex is
// dereferenced unchecked, so the remaining text must be valid hex.
std::vector<std::uint8_t> bytes(std::string_view spaced) {
  std::string clean;
  for (char c : spaced)
    if (c != ' ') clean += c;
  return *core::from_hex(clean);
}
std::string hex(const std::vector<std::uint8_t>& b) { return core::to_hex(b); }

// Puts the frame's tag byte 00 before the body, so "02" is decoded as 00 02. Success yields the
// word "decoded", which makes a wrongly accepted body fail the comparison with its error text. The
// plain signature lets instantiations for different types share one function pointer type in the
// table of cases.
template <class T>
std::string decode_text(std::string_view body) {
  auto r = serde::frame::decode<T>(bytes("00" + std::string(body)));
  return r ? std::string("decoded") : r.error().display();
}

// The number 7 as eight little-endian bytes. On the wire it is 08 for the byte count,
// 0700000000000000 for the value and 00 for the modulus.
math::EncodedModularNumber seven() { return {{7, 0, 0, 0, 0, 0, 0, 0}, math::EncodedModulo::U64SafePrime}; }

// Adds the two outer layers, which put 01 and then the instruction id in front of the encoded
// protocol message.
VmStateMessage protocol_message(std::uint64_t instruction_id, ProtocolMessage message) {
  return VmStateMessage::make<"ProtocolMessage">(StateMachineProtocolMessage{instruction_id, std::move(message)});
}

TEST(VmStateMessage, BootstrapAndTheMultiplicationExample) {
  EXPECT_EQ(hex(*serde::compact::encode(VmStateMessage::make<"Bootstrap">())), "00");
  std::size_t consumed = 0;
  // The two 07 bytes lie past the message. The compact decoder leaves them unread and reports one
  // byte consumed instead of failing.
  const auto bootstrap = serde::compact::decode<VmStateMessage>(bytes("00 07 07"), &consumed);
  ASSERT_TRUE(bootstrap);
  EXPECT_EQ(bootstrap->variant_name(), "Bootstrap");
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(*bootstrap, VmStateMessage::make<"Bootstrap">());

  const auto example = protocol_message(300, ProtocolMessage::make<"Multiplication">(MultStateMessage{}));
  // 01 selects ProtocolMessage, fb announces a two-byte integer, 2c01 is 300 in little-endian
  // order, 07 selects Multiplication and the last 00 is the length of an empty list.
  EXPECT_EQ(hex(*serde::compact::encode(example)), "01fb2c010700");
  EXPECT_EQ(*serde::compact::decode<VmStateMessage>(bytes("01 fb2c01 07 00")), example);
  // The debug forms.
  EXPECT_EQ(VmStateMessage::make<"Bootstrap">().debug(), "VmStateMessage::Bootstrap");
  EXPECT_EQ(example.debug(),
            "VmStateMessage::ProtocolMessage(StateMachineProtocolMessage { instruction_id: 300, message: "
            "ProtocolMessage::Multiplication(MultStateMessage([])) })");

  // The codec frame around it: tag byte, then the body.
  EXPECT_EQ(hex(*serde::frame::encode(example)), "0001fb2c010700");
}

TEST(VmStateMessage, InstructionIdTakesTheVariableLengthForm) {
  // Values on both sides of the form changes. Up to 250 the number is its own single byte; 251
  // would collide with the marker fb, so it becomes fb followed by two bytes. The markers fc and
  // fd announce four and eight bytes, all little-endian.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00"},
      {250, "fa"},
      {251, "fbfb00"},
      {65536, "fc00000100"},
      {4294967296ull, "fd0000000001000000"},
      {~0ull, "fdffffffffffffffff"},
  };
  for (const auto& [id, form] : cases) {
    const auto msg = protocol_message(id, ProtocolMessage::make<"Multiplication">(MultStateMessage{}));
    const auto encoded = *serde::compact::encode(msg);
    EXPECT_EQ(hex(encoded), "01" + std::string(form) + "0700") << id;
    EXPECT_EQ(*serde::compact::decode<VmStateMessage>(encoded), msg);
  }
}

TEST(ProtocolMessage, EveryVariantInWireOrder) {
  // Default messages hold empty lists, so each of these three adds just a single 00 to a body.
  const MultStateMessage mult{};
  const PubMultStateMessage pub_mult{};
  const PrimeRevealStateMessage reveal{};
  struct Row {
    ProtocolMessage message;
    const char* body;  // after the instruction id
    const char* debug;
  };
  // A body starts with the index of the program operation, followed by the index of each nested
  // protocol step and then the payload. In 02 04 00 00 03, 02 is DivisionIntegerSecretDivisor, 04
  // is MultTrunc, 00 is Mult, the next 00 is an empty list and 03 is the number beside it. The
  // debug texts give the length of a value, such as <8 bytes>, and not its content.
  const Row rows[] = {
      {ProtocolMessage::make<"CompleteSumReveal">(
           Reveal2qStateMessage{{PrimeRevealStateMessage{{seven()}}, BinaryExtRevealStateMessage{{5}}}}),
       "00 01 08 0700000000000000 00 01 05",
       "ProtocolMessage::CompleteSumReveal(Reveal2qStateMessage((RevealStateMessage([EncodedModularNumber { value: "
       "<8 bytes>, modulo: U64SafePrime }]), RevealStateMessage(<1 byte>))))"},
      {ProtocolMessage::make<"DivisionIntegerPublicDivisor">(
           DivisionIntegerPublicDivisorStateMessage::make<"Modulo">(ModuloStateMessage::make<"CReveal">(reveal))),
       "01 00 00 00",
       "ProtocolMessage::DivisionIntegerPublicDivisor(DivisionIntegerPublicDivisorStateMessage::Modulo("
       "ModuloStateMessage::CReveal(RevealStateMessage([]))))"},
      {ProtocolMessage::make<"DivisionIntegerSecretDivisor">(
           DivisionIntegerSecretDivisorStateMessage::make<"MultTrunc">(MultTruncStateMessage::make<"Mult">(mult), 3u)),
       "02 04 00 00 03",
       "ProtocolMessage::DivisionIntegerSecretDivisor(DivisionIntegerSecretDivisorStateMessage::MultTrunc("
       "MultTruncStateMessage::Mult(MultStateMessage([])), 3))"},
      {ProtocolMessage::make<"IfElse">(IfElseStateMessage::make<"Mult">(mult)), "03 00 00",
       "ProtocolMessage::IfElse(IfElseStateMessage::Mult(MultStateMessage([])))"},
      {ProtocolMessage::make<"LessThan">(CompareStateMessage::make<"PubInnerProduct">(pub_mult)), "04 02 00",
       "ProtocolMessage::LessThan(CompareStateMessage::PubInnerProduct(PubMultStateMessage([])))"},
      {ProtocolMessage::make<"Modulo">(ModuloStateMessage::make<"CComparison">(CompareStateMessage{})), "05 02 00 00",
       "ProtocolMessage::Modulo(ModuloStateMessage::CComparison(CompareStateMessage::MaskedComparandsReveal("
       "RevealStateMessage([]))))"},
      {ProtocolMessage::make<"ModuloIntegerSecretDivisor">(ModuloIntegerSecretDivisorStateMessage::make<"Mult">(mult)),
       "06 01 00",
       "ProtocolMessage::ModuloIntegerSecretDivisor(ModuloIntegerSecretDivisorStateMessage::Mult(MultStateMessage([]"
       ")))"},
      {ProtocolMessage::make<"Multiplication">(MultStateMessage{{seven()}}), "07 01 08 0700000000000000 00",
       "ProtocolMessage::Multiplication(MultStateMessage([EncodedModularNumber { value: <8 bytes>, modulo: "
       "U64SafePrime }]))"},
      {ProtocolMessage::make<"PublicOutputEquality">(PublicOutputEqualityStateMessage::make<"PubMult">(pub_mult)),
       "08 00 00",
       "ProtocolMessage::PublicOutputEquality(PublicOutputEqualityStateMessage::PubMult(PubMultStateMessage([])))"},
      {ProtocolMessage::make<"Reveal">(PrimeRevealStateMessage{{seven()}}), "09 01 08 0700000000000000 00",
       "ProtocolMessage::Reveal(RevealStateMessage([EncodedModularNumber { value: <8 bytes>, modulo: U64SafePrime "
       "}]))"},
      {ProtocolMessage::make<"RightShift">(Modulo2mStateMessage::make<"CReveal">(reveal)), "0a 00 00",
       "ProtocolMessage::RightShift(Modulo2mStateMessage::CReveal(RevealStateMessage([])))"},
      {ProtocolMessage::make<"ShareToParticle">(ShareToParticleStateMessage::make<"PubMult">(pub_mult)), "0b 00 00",
       "ProtocolMessage::ShareToParticle(ShareToParticleStateMessage::PubMult(PubMultStateMessage([])))"},
      {ProtocolMessage::make<"TruncPr">(TruncPrStateMessage::make<"Reveal">(reveal)), "0c 00 00",
       "ProtocolMessage::TruncPr(TruncPrStateMessage::Reveal(RevealStateMessage([])))"},
      {ProtocolMessage::make<"EqualsIntegerSecret">(
           PrivateOutputEqualityStateMessage::make<"PolyEval">(PolyEvalStateMessage::make<"PubMult">(pub_mult))),
       "0d 01 00 00",
       "ProtocolMessage::EqualsIntegerSecret(PrivateOutputEqualityStateMessage::PolyEval(PolyEvalStateMessage::"
       "PubMult(PubMultStateMessage([]))))"},
  };
  // A set, so two rows for the same variant count once and cannot hide a variant that has no row.
  std::set<std::size_t> covered;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.message.variant_name()));
    covered.insert(row.message.index());
    // Instruction id 5 fits in one byte, which keeps the prefix at 0105 for every row.
    const auto vm = protocol_message(5, row.message);
    const auto encoded = *serde::compact::encode(vm);
    EXPECT_EQ(hex(encoded), "0105" + hex(bytes(row.body)));
    // The size computed without the encoded bytes at hand has to agree with what the encoder
    // really wrote.
    EXPECT_EQ(serde::compact::encoded_size(vm), encoded.size());
    const auto decoded = serde::compact::decode<VmStateMessage>(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, vm);
    // The first message is the payload of the selected alternative, a StateMachineProtocolMessage;
    // the second is its ProtocolMessage field, whose index is compared.
    EXPECT_EQ(decoded->get_if<"ProtocolMessage">()->message.message.index(), row.message.index());
    EXPECT_EQ(row.message.debug(), row.debug);
  }
  // Together the two checks demand a row for each variant and fix their number, so a new variant
  // needs both a row and a new count here.
  EXPECT_EQ(covered.size(), ProtocolMessage::variant_count);
  EXPECT_EQ(ProtocolMessage::variant_count, 14u);
}

TEST(ProtocolMessage, RevealCarriesTheModularForm) {
  // Index 9 reads prime-field elements: a byte-form body does not decode as one.
  const auto modular = serde::compact::decode<ProtocolMessage>(bytes("09 01 08 0700000000000000 00"));
  ASSERT_TRUE(modular);
  EXPECT_EQ(modular->get_if<"Reveal">()->message.contents, (std::vector{seven()}));
  // 03 is taken as a count of three elements, not of three bytes, and the input ends before three
  // elements are complete.
  EXPECT_EQ(decode_text<ProtocolMessage>("09 03 010203"), "decoding: io error: unexpected end of file");
}

TEST(VmStateMessage, RefusesBadIndexesAndShortBodies) {
  struct Case {
    std::string (*decode)(std::string_view);
    const char* body;
    const char* error;
  };
  // Indexes use the variable-length form too, so fb0e00 is read as 14 and refused like 0e. The
  // short bodies cut the encoding 01 fb2c01 07 00 at successively later points. The marker fe is
  // refused by itself, before any bytes after it are needed. The last body is well formed up to
  // the number beside MultTrunc, where 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {decode_text<VmStateMessage>, "02", "decoding: invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {decode_text<VmStateMessage>, "01 05 0e",
       "decoding: invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {decode_text<ProtocolMessage>, "0e", "decoding: invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {decode_text<ProtocolMessage>, "fb0e00",
       "decoding: invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {decode_text<VmStateMessage>, "", "decoding: io error: unexpected end of file"},
      {decode_text<VmStateMessage>, "01", "decoding: io error: unexpected end of file"},
      {decode_text<VmStateMessage>, "01 fb2c", "decoding: io error: unexpected end of file"},
      {decode_text<VmStateMessage>, "01 fb2c01", "decoding: io error: unexpected end of file"},
      {decode_text<VmStateMessage>, "01 fb2c01 07", "decoding: io error: unexpected end of file"},
      {decode_text<VmStateMessage>, "01 fe",
       "decoding: Invalid value (u128 range): you may have a version or configuration disagreement?"},
      {decode_text<VmStateMessage>, "01 00 02 04 00 00 fd0000000001000000",
       "decoding: Invalid u32 4294967296: you may have a version disagreement?"},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the streamed body tells which one
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.body), c.error) << c.body;
}

}  // namespace
