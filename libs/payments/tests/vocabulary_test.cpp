// The payments vocabulary against its fixed texts, digests and byte forms: preprocessing
// elements, requirements, the service booking record, proof errors, revert reasons and proofs.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "core/hex.hpp"
#include "eth/keccak.hpp"
#include "payments/preprocessing.hpp"
#include "payments/proof_error.hpp"
#include "payments/proofs.hpp"
#include "payments/reverts.hpp"
#include "payments/service_booking.hpp"
#include "serde/serde.hpp"
#include "testkit/oracle.hpp"

namespace vocabulary_test {

using namespace payments;
using E = PreprocessingElement;

// Pins the texts, hashes and byte layouts of the payments types to literals and to digests
// computed outside the library, so that a renamed element, a reordered enum or a moved field fails
// here. The Keccak tests send hex lines to a Node script and read one digest per line back in the
// same order, which is why their rows or signatures are walked twice in one order. The byte tests
// compare an encoding with a hand-written vector, decode it again and then try damaged input.
// Failure tests check the display text, and often the debug text or the typed payload too.
std::string hex_of(std::string_view text) {
  return core::to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Expects a complete digest in hex without "0x"; the parse result is dereferenced with no test for
// failure.
eth::H256 h256(const std::string& hex) { return *eth::parse_h256(hex); }

// Each expected digest comes from the Node script, not from eth::keccak256, so an error in the
// library's own hash cannot cancel itself out.
TEST(PreprocessingElement, NamesAndHashesMatchAnIndependentKeccak) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  struct Row {
    E kind;
    const char* contract;
    const char* kind_name;
  };
  // Rows stand in enum order, because the loop below steps iter() beside them. The contract name
  // cannot be derived from the enumerator: PrepEqualsIntegerSecret, for one, is hashed as
  // PREP-PRIVATE-OUTPUT-EQUALITY.
  const Row rows[] = {
      {E::Alpha, "ALPHA", "Alpha"},
      {E::Lambda, "LAMBDA", "Lambda"},
      {E::PrepCompare, "PREP-COMPARE", "PrepCompare"},
      {E::PrepDivisionIntegerSecret, "PREP-DIV-INT-SECRET", "PrepDivisionIntegerSecret"},
      {E::PrepModulo, "PREP-MODULO", "PrepModulo"},
      {E::PrepShareToParticle, "PREP-S2P", "PrepShareToParticle"},
      {E::PrepPublicOutputEquality, "PREP-PUBLIC-OUTPUT-EQUALITY", "PrepPublicOutputEquality"},
      {E::PrepEqualsIntegerSecret, "PREP-PRIVATE-OUTPUT-EQUALITY", "PrepEqualsIntegerSecret"},
      {E::PrepTruncPr, "PREP-TRUNCPR", "PrepTruncPr"},
      {E::PrepTrunc, "PREP-TRUNC", "PrepTrunc"},
  };
  std::string input;
  // One name per line as hex of its bytes, so ALPHA goes out as 414c504841. The order fixes which
  // digest belongs to which row.
  for (const auto& r : rows) input += hex_of(r.contract) + "\n";
  auto out = testkit::run("node tests/oracles/eth.mjs keccak", input);
  ASSERT_TRUE(out.has_value());
  std::istringstream digests(*out);
  auto it = iter();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.contract);
    ASSERT_FALSE(it.done());
    EXPECT_EQ(it.next(), r.kind);  // iteration follows the table
    EXPECT_EQ(contract_name(r.kind), r.contract);
    EXPECT_EQ(kind_name(r.kind), r.kind_name);
    std::string digest;
    digests >> digest;
    EXPECT_EQ(core::to_hex(name_hash(r.kind)), digest);
    EXPECT_EQ(from_name_hash(h256(digest)), r.kind);
  }
  // Fails when an element is added to the iteration but not to the rows above.
  EXPECT_TRUE(it.done());
}

TEST(PreprocessingElement, IterationSkipsAndEnds) {
  auto it = iter();
  // Skipping 9 passes indices 0 to 8, so next() yields index 9, the last of the ten.
  EXPECT_EQ(it.skip(9).next(), E::PrepTrunc);
  EXPECT_TRUE(it.done());
  auto past = iter();
  // 11 is more than the ten elements, so the skip has to stop at the end instead of moving past
  // it.
  EXPECT_TRUE(past.skip(11).done());
  auto far = iter();
  // Moves to index 1 first, because from there a plain sum with the largest size_t wraps round to
  // 0 and would start the iteration again. The skip has to saturate.
  far.next();
  EXPECT_TRUE(far.skip(std::numeric_limits<std::size_t>::max()).done());
}

TEST(PreprocessingElement, HashesOfOtherTextsAreUnknown) {
  // SHA3-256 (domain byte 0x06), not Keccak-256: from Python's hashlib.
  auto sha3 = testkit::run("python3 -c \"import hashlib;print(hashlib.sha3_256(b'ALPHA').hexdigest())\"");
  ASSERT_TRUE(sha3.has_value());
  // Keeps the 64 hex digits and drops the newline that print adds.
  const std::string hex = sha3->substr(0, 64);
  // Near misses: the right name under another hash function, the enumerator's spelling in place of
  // the contract name, the wrong letter case, and the zero hash.
  for (const auto& hash : {h256(hex), eth::keccak256("PrepCompare"), eth::keccak256("alpha"), eth::H256{}}) {
    auto r = from_name_hash(hash);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().hash, hash);
    EXPECT_EQ(r.error().display(), "unknown hash: " + core::to_hex(hash));
    EXPECT_EQ(r.error().debug(), "UnknownNameHashError(" + core::to_hex(hash) + ")");
  }
  // 14 characters of "unknown hash: " and 64 hex digits, so the hash is shown without "0x".
  EXPECT_EQ(from_name_hash(h256(hex)).error().display().size(), 14u + 64u);
}

TEST(Requirements, DisplayInKindOrder) {
  struct Case {
    // Kept as a vector so that a case can insert in an order other than kind order, as the
    // PREP-TRUNC then ALPHA case does.
    std::vector<std::pair<E, std::uint64_t>> inserted;
    const char* text;
  };
  // A count of zero is still printed once its kind has an entry, and the largest 64-bit count has
  // to appear with every digit.
  const Case cases[] = {
      {{}, "requirements()"},
      {{{E::Alpha, 4}, {E::PrepCompare, 10}}, "requirements(ALPHA=4, PREP-COMPARE=10)"},
      {{{E::PrepTrunc, 1}, {E::Alpha, 2}}, "requirements(ALPHA=2, PREP-TRUNC=1)"},
      {{{E::Lambda, 0}}, "requirements(LAMBDA=0)"},
      {{{E::PrepTruncPr, 18446744073709551615ull}}, "requirements(PREP-TRUNCPR=18446744073709551615)"},
  };
  for (const auto& c : cases) {
    PreprocessingElementRequirements r;
    for (auto [k, n] : c.inserted) r.counts[k] = n;
    EXPECT_EQ(r.display(), c.text);
  }
}

TEST(Requirements, CompactFormIsTheMap) {
  PreprocessingElementRequirements r;
  r.counts = {{E::PrepTrunc, 300}, {E::Alpha, 2}};
  auto bytes = serde::compact::encode(r);
  ASSERT_TRUE(bytes.has_value());
  // Two entries, smallest kind first: kind 0 (ALPHA) with count 2, then kind 9 (PREP-TRUNC) with
  // count 300. A count that does not fit the one-byte form is written as 251 and two little-endian
  // bytes: 0x2c, 0x01 is 0x012c = 300.
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{2, 0, 2, 9, 251, 0x2c, 0x01}));
  EXPECT_EQ(serde::compact::decode<PreprocessingElementRequirements>(*bytes), r);

  // An element alone is just its index, so reordering the enum would change the meaning of stored
  // bytes. 9 is the last valid index and 10 the first invalid one.
  EXPECT_EQ(serde::compact::decode<E>(std::vector<std::uint8_t>{9}), E::PrepTrunc);
  auto bad = serde::compact::decode<E>(std::vector<std::uint8_t>{10});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid value: integer `10`, expected variant index 0 <= i < 10");
  // One entry with key 10 and count 1: a bad key fails the whole map and is not skipped.
  auto bad_entry = serde::compact::decode<PreprocessingElementRequirements>(std::vector<std::uint8_t>{1, 10, 1});
  EXPECT_FALSE(bad_entry.has_value());
}

// Builds an event with a default address in the middle field; the tests vary only the id and the
// offsets.
ServiceBookedEvent event_of(eth::U256 id, std::vector<ElementOffset> offsets) {
  return ServiceBookedEvent{id, eth::Address(), std::move(offsets)};
}

// try_from_event turns the id into decimal text, looks each name hash up as a kind and narrows the
// 256-bit offsets to 64 bits. The lookup and the narrowing can fail.
TEST(ServiceBooking, FromEvent) {
  // The smallest offset that no longer fits 64 bits; max64 below it is the largest that does.
  const eth::U256 two64 = eth::U256(1) << 64;
  const eth::U256 max64 = two64 - 1;
  const auto alpha = name_hash(E::Alpha);
  const auto trunc = name_hash(E::PrepTrunc);
  const auto unknown = eth::keccak256("alpha");

  auto empty = ServiceBooking::try_from_event(event_of(0, {}));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->service_id, "0");
  EXPECT_TRUE(empty->offsets.empty());

  // Unlike the offsets, the id is not limited to 64 bits: 2^255 has to come out with all 77
  // digits.
  auto big = ServiceBooking::try_from_event(event_of(eth::U256(1) << 255, {}));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->service_id, "57896044618658097711785492504343953926634992332820282019728792003956564819968");
  EXPECT_EQ(big->service_id.size(), 77u);

  // Kind order whatever the event's order; the last entry of a kind wins; 2^64 - 1 is accepted.
  auto ordered = ServiceBooking::try_from_event(
      event_of(12, {{trunc, 1, 2}, {alpha, 3, 4}, {trunc, 5, max64}, {alpha, max64, 0}}));
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->service_id, "12");
  ASSERT_EQ(ordered->offsets.size(), 2u);
  EXPECT_EQ(ordered->offsets.begin()->first, E::Alpha);
  // The earlier ALPHA entry (3, 4) is replaced as a whole, not merged, and a start above its end
  // is accepted as given.
  EXPECT_EQ(ordered->offsets.at(E::Alpha), (Range{std::numeric_limits<std::uint64_t>::max(), 0}));
  EXPECT_EQ(ordered->offsets.at(E::PrepTrunc), (Range{5, std::numeric_limits<std::uint64_t>::max()}));

  struct Failure {
    std::vector<ElementOffset> offsets;
    const char* display;
    const char* other;  // the text of an `Other` failure; none for the unknown hash
  };
  // A named string, because the rows below keep its c_str() and need it alive until the loop ends.
  const std::string unknown_text = "unknown hash: " + core::to_hex(unknown);
  // The rows fix which failure is reported when several apply. Start is checked before end, and
  // the hash before either offset, so {unknown, 2^64, 0} reports the hash. Entries are taken in
  // event order: in the last row the unknown second entry wins over the oversized third one.
  const Failure failures[] = {
      {{{alpha, two64, 0}}, "error decoding field: start_offset is too large", "start_offset is too large"},
      {{{alpha, 0, two64}}, "error decoding field: end_offset is too large", "end_offset is too large"},
      {{{alpha, two64, two64}}, "error decoding field: start_offset is too large", "start_offset is too large"},
      {{{unknown, two64, 0}}, unknown_text.c_str(), nullptr},
      {{{alpha, 1, 2}, {unknown, 0, 0}, {alpha, two64, 0}}, unknown_text.c_str(), nullptr},
  };
  for (const auto& f : failures) {
    auto r = ServiceBooking::try_from_event(event_of(7, f.offsets));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), f.display);
    // A null text selects the unknown-hash branch. Both branches also check the variant held,
    // since equal display text alone would not prove the error's type.
    if (f.other != nullptr) {
      const auto* other = std::get_if<EventDecodeError::Other>(&r.error().variant());
      ASSERT_NE(other, nullptr) << r.error().debug();
      EXPECT_EQ(std::string(other->text), f.other);
    } else {
      const auto* hash = std::get_if<EventDecodeError::UnknownNameHash>(&r.error().variant());
      ASSERT_NE(hash, nullptr) << r.error().debug();
      EXPECT_EQ(hash->error.hash, unknown);
    }
  }
}

// The debug text puts the variant's name around its content: a quoted string for Other, the inner
// error's own debug text for UnknownNameHash.
TEST(ServiceBooking, FailureDebugForms) {
  const auto unknown = eth::keccak256("alpha");
  EXPECT_EQ(EventDecodeError(EventDecodeError::Other{"start_offset is too large"}).debug(),
            "Other(\"start_offset is too large\")");
  EXPECT_EQ(EventDecodeError(EventDecodeError::UnknownNameHash{UnknownNameHashError{unknown}}).debug(),
            "UnknownNameHash(UnknownNameHashError(" + core::to_hex(unknown) + "))");
}

TEST(ServiceBooking, CompactForm) {
  ServiceBooking b{"7", {{E::Lambda, Range{5, 9}}}};
  auto bytes = serde::compact::encode(b);
  ASSERT_TRUE(bytes.has_value());
  // Id length 1, the character '7' (0x37), one map entry, kind 1 (LAMBDA), then start 5 and end 9.
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{1, 0x37, 1, 1, 5, 9}));
  EXPECT_EQ(serde::compact::decode<ServiceBooking>(*bytes), b);
  // Entries given as PREP-TRUNC then ALPHA are written ALPHA first.
  auto two =
      ServiceBooking::try_from_event(event_of(1, {{name_hash(E::PrepTrunc), 1, 2}, {name_hash(E::Alpha), 3, 4}}));
  ASSERT_TRUE(two.has_value());
  // Id length 1 and '1', two entries, then 0, 3, 4 for ALPHA and 9, 1, 2 for PREP-TRUNC.
  EXPECT_EQ(*serde::compact::encode(*two), (std::vector<std::uint8_t>{1, '1', 2, 0, 3, 4, 9, 1, 2}));
  // A service id that is not UTF-8, and a record cut short, do not decode.
  EXPECT_FALSE(serde::compact::decode<ServiceBooking>(std::vector<std::uint8_t>{1, 0xff, 0}).has_value());
  // Ends right after the id, where the entry count should follow.
  EXPECT_FALSE(serde::compact::decode<ServiceBooking>(std::vector<std::uint8_t>{1, 0x37}).has_value());
}

TEST(PaymentProofError, Texts) {
  using P = PaymentProofError;
  struct Row {
    P error;
    const char* display;
    const char* debug;
  };
  // Rows with an empty payload show that the fixed part of the text stays unchanged, including the
  // trailing space in "transaction failed: ".
  const Row rows[] = {
      {P::TransactionNotFoundInMemPool{}, "transaction not found in the mempool", "TransactionNotFoundInMemPool"},
      {P::TransactionNotFoundFromReceipt{""}, "transaction not found from receipt ",
       "TransactionNotFoundFromReceipt(\"\")"},
      {P::TransactionNotFoundFromReceipt{"0xab"}, "transaction not found from receipt 0xab",
       "TransactionNotFoundFromReceipt(\"0xab\")"},
      {P::TransactionBlockNumberEmpty{}, "transaction block number empty", "TransactionBlockNumberEmpty"},
      {P::TransactionLogsEmpty{}, "transaction logs empty", "TransactionLogsEmpty"},
      {P::TransactionLogIndexNotPresent{3}, "transaction log topic 3 not present", "TransactionLogIndexNotPresent(3)"},
      {P::TransactionLogIndexNotPresent{0}, "transaction log topic 0 not present", "TransactionLogIndexNotPresent(0)"},
      {P::InvalidProofWrongDestination{},
       "invalid payment proof: the payment was not done to the payments smart contract",
       "InvalidProofWrongDestination"},
      {P::InvalidProofNoDestination{}, "invalid payment proof: the proof did not specify destination.",
       "InvalidProofNoDestination"},
      {P::InvalidProofWrongServiceId{}, "invalid payment proof: wrong service id", "InvalidProofWrongServiceId"},
      {P::InvalidProofBadSigner{}, "invalid payment proof: the tx payer is not the proof signer",
       "InvalidProofBadSigner"},
      {P::InvalidProofServiceNotBookedByPayer{}, "invalid payment proof: service not booked by payer",
       "InvalidProofServiceNotBookedByPayer"},
      {P::InvalidProofNotPresent{}, "invalid payment proof: not present", "InvalidProofNotPresent"},
      {P::UninitializedProof{}, "uninitialized payment proof, call set_proof first", "UninitializedProof"},
      {P::TransactionFailed{"PriceNotSet()"}, "transaction failed: PriceNotSet()",
       "TransactionFailed(\"PriceNotSet()\")"},
      {P::TransactionFailed{""}, "transaction failed: ", "TransactionFailed(\"\")"},
  };
  // Collects variant indices instead of counting rows, because some variants have two rows with
  // different payloads.
  std::set<std::size_t> seen;
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.display(), r.display);
    EXPECT_EQ(r.error.debug(), r.debug);
    seen.insert(r.error.variant().index());
  }
  EXPECT_EQ(seen.size(), std::variant_size_v<P::Variant>);  // every variant has a row
}

// Recomputes each key from its signature: "0x" and the first four bytes of the signature's
// Keccak-256 hash.
TEST(Reverts, TableHoldsTheEighteenSelectors) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const auto& table = known_reverts();
  ASSERT_EQ(table.size(), 18u);
  std::string input;
  std::vector<std::string> signatures;
  // Signatures are saved in the table's own iteration order, the order in which their digests come
  // back.
  for (const auto& [code, signature] : table) {
    input += hex_of(signature) + "\n";
    signatures.push_back(signature);
  }
  auto out = testkit::run("node tests/oracles/eth.mjs keccak", input);
  ASSERT_TRUE(out.has_value());
  std::istringstream digests(*out);
  for (const auto& signature : signatures) {
    std::string digest;
    digests >> digest;
    // Eight hex digits are the four selector bytes. Looking up the computed code, not the stored
    // one, makes a wrong key show as missing.
    auto it = table.find("0x" + digest.substr(0, 8));
    ASSERT_NE(it, table.end()) << signature;
    EXPECT_EQ(it->second, signature);
  }
  // A literal pair that ties the table to a fixed value without the script.
  EXPECT_EQ(table.at("0xac977714"), "NotEnoughPaid()");
}

// revert_reason takes the text between the opening and closing markers and looks it up as a whole.
// Input without both markers is returned unchanged.
TEST(Reverts, ReasonFromFailureText) {
  // Finds the code by its signature, so no selector is repeated here. If the signature is absent
  // the result is empty and the length check below stops the test: "0x" and 8 digits make 10.
  const std::string price_not_set = [] {
    for (const auto& [code, sig] : known_reverts())
      if (sig == "PriceNotSet()") return code;
    return std::string();
  }();
  ASSERT_EQ(price_not_set.size(), 10u);
  std::string upper = price_not_set;
  // toupper takes an int that must fit unsigned char, so a plain char with a negative value has to
  // be cast first.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Puts back the lower-case x that the loop raised, so that only the digits differ from the known
  // code.
  upper[1] = 'x';
  const std::string open = "data: Some(String(\"";
  const std::string close = "\"))";
  struct Case {
    std::string text;
    std::string reason;
  };
  // The lookup is exact: upper-case digits, or a known selector followed by an argument word,
  // count as unknown and are echoed in full. An empty code is unknown as well. With two marked
  // codes the first decides, and the code ends at the first closing marker.
  const Case cases[] = {
      {"execution reverted, " + open + price_not_set + close, "PriceNotSet()"},
      {open + upper + close, "unknown error code:" + upper},
      {open + price_not_set + "0000000000000000000000000000000000000000000000000000000000000001" + close,
       "unknown error code:" + price_not_set + "0000000000000000000000000000000000000000000000000000000000000001"},
      {"reverted " + open + price_not_set, "reverted " + open + price_not_set},
      {"connection refused", "connection refused"},
      {open + close, "unknown error code:"},
      {open + price_not_set + close + " then " + open + "0xac977714" + close, "PriceNotSet()"},
      {open + "0xac977714" + close + "\"))", "NotEnoughPaid()"},
  };
  for (const auto& c : cases) EXPECT_EQ(revert_reason(c.text), c.reason) << c.text;
}

TEST(BasicProof, ByteForm) {
  BasicProof proof{"1", std::string(64, 'a'), ProofSignature{1, 16, 27}};
  auto bytes = proof.to_bytes();
  ASSERT_TRUE(bytes.has_value());
  // (8 + 1) + (8 + 64) + (8 + 3) + (8 + 4) + 8 = 112: four texts, each after an 8-byte length, and
  // one bare number.
  ASSERT_EQ(bytes->size(), 112u);
  std::vector<std::uint8_t> expected;
  // Eight bytes, lowest first: 27 becomes 0x1b and seven zero bytes. The layout is built by hand
  // here so that the check does not rest on the serializer.
  auto put_len = [&](std::uint64_t n) {
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  };
  auto put_text = [&](std::string_view t) {
    put_len(t.size());
    expected.insert(expected.end(), t.begin(), t.end());
  };
  put_text("1");
  put_text(std::string(64, 'a'));
  // Signature components travel as hex text without padding, so 1 is "0x1" and 16 is "0x10", and
  // their length varies with the value.
  put_text("0x1");
  put_text("0x10");
  // Not a length: the last signature field is a plain 8-byte number, for which the same helper
  // serves.
  put_len(27);
  EXPECT_EQ(*bytes, expected);
  EXPECT_EQ(BasicProof::from_bytes(*bytes), proof);

  // Zero components are "0x0"; v takes 8 bytes.
  BasicProof zero{"12", std::string(64, 'f'), ProofSignature{0, 0, 28}};
  auto zb = *zero.to_bytes();
  EXPECT_EQ(zb.size(), 8u + 2 + 8 + 64 + 8 + 3 + 8 + 3 + 8);
  // 8 + 2 + 8 + 64 + 8 = 90 bytes come before the first component's text.
  EXPECT_EQ(std::string(zb.begin() + 90, zb.begin() + 93), "0x0");
  EXPECT_EQ(zero.message(), "12-" + std::string(64, 'f'));

  // Hostile proof bytes: cut short, trailing bytes, a length beyond the input, a bad component.
  auto cut = *bytes;
  cut.pop_back();
  EXPECT_FALSE(BasicProof::from_bytes(cut).has_value());
  auto longer = *bytes;
  // One extra byte is enough for a refusal, so a proof has to use up its whole input.
  longer.push_back(0);
  EXPECT_FALSE(BasicProof::from_bytes(longer).has_value());
  auto huge = *bytes;
  // Byte 7 is the highest byte of the first length, which turns from 1 into 0x7f00000000000001.
  huge[7] = 0x7f;
  EXPECT_FALSE(BasicProof::from_bytes(huge).has_value());
  auto bad = *bytes;
  // Offset 89 is the first character of the component's text. All lengths stay correct, so the
  // refusal has to come from parsing the component.
  bad[8 + 1 + 8 + 64 + 8] = 'y';  // "0x1" -> "yx1"
  EXPECT_FALSE(BasicProof::from_bytes(bad).has_value());
}

}  // namespace vocabulary_test
