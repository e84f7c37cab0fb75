// Whole frames and signed bodies byte for byte, the codec's refusals, and the signed quote that
// travels through the client unchanged.
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>

#include "cvm_runtime/codec/codec.hpp"
#include "cvm_runtime/managers/compute/scheduling.hpp"
#include "test_support.hpp"

namespace {

using namespace cvm_runtime_test;
namespace dm = cvm_runtime::managers::dealer::messages;
namespace cm = cvm_runtime::managers::compute::messages;
namespace om = cvm_runtime::managers::coordination::messages;
namespace pm = cvm_runtime::managers::preprocessing::messages;
using cvm_runtime::messages::TransportMessage;

const Uuid other = boost::uuids::string_generator()("ffeeddcc-bbaa-9988-7766-554433221100");
const std::string other_hex =
    "10"
    "ffeeddccbbaa99887766554433221100";

std::string frame_hex(const TransportMessage& m) {
  auto f = cvm_runtime::codec::encode(m);
  return f ? hex(*f) : "<" + f.error().display() + ">";
}

TEST(GoldenFrames, WholeFrames) {
  // Pool-status request: tag, Coordination, PoolStatusRequest, the identifier.
  const auto pool = TransportMessage::from_coordination(om::CoordinationManagerMessage::make<"PoolStatusRequest">(id));
  EXPECT_EQ(frame_hex(pool), "000403" + id_hex);
  EXPECT_EQ(frame_hex(pool).size(), 2 * 20u);

  // A node's successful delete outcome: 39 bytes.
  const auto deleted = TransportMessage::from_dealer(dm::DealerManagerMessage::make<"DeleteSecrets">(
      id, dm::DeleteSecretsDealerMessage::from(dm::DeleteSecretsActionResult::ok(other))));
  EXPECT_EQ(frame_hex(deleted), "000106" + id_hex + "00" + other_hex + "00");
  EXPECT_EQ(frame_hex(deleted).size(), 2 * 39u);

  // The quote request for storing one single secret named a without a program: 43 bytes.
  variables::blinding_factors::Input a("a");
  const auto quote = TransportMessage::from_coordination(om::CoordinationManagerMessage::make<"QuoteOperation">(
      id, om::QuoteRequest{other, {a}, om::QuotedOperation::make<"StandaloneStore">()}));
  EXPECT_EQ(frame_hex(quote), "000401" + id_hex + other_hex +
                                  "01"
                                  "0161"
                                  "00"
                                  "01"
                                  "00");
  EXPECT_EQ(frame_hex(quote).size(), 2 * 43u);

  // InitializeGeneration of batch 7 of comparison material: a 38-byte body.
  const auto init = TransportMessage::from_preprocessing(pm::PreprocessingManagerMessage::make<"InitializeGeneration">(
      pm::InitializeGenerationMessage{other, id, 7, cvm_runtime::messages::PreprocessingElement::PrepCompare}));
  EXPECT_EQ(compact_hex(init), "0001" + other_hex + id_hex + "0702");
  EXPECT_EQ(compact_hex(init).size(), 2 * 38u);

  // The compute result announcement of a success, as a result party receives it.
  namespace rm = cvm_runtime::managers::result::messages;
  EXPECT_EQ(frame_hex(TransportMessage::from_result(rm::ResultManagerMessage::make<"Compute">(
                id, rm::ComputeResultMessage::from(rm::ComputeActionResult::ok(other, id))))),
            "000200" + id_hex + "01" + other_hex + "00" + id_hex);
}

TEST(GoldenFrames, ActionResults) {
  EXPECT_EQ(compact_hex(dm::ComputeActionResult::err(id, dm::ComputeActionResult::error_type::make<"TimedOut">())),
            id_hex + "0115");
  EXPECT_EQ(compact_hex(dm::ComputeActionResult::ok(id, other)), id_hex + "00" + other_hex);
  EXPECT_EQ(compact_hex(dm::ComputeActionResult::ok(id, other)).size(), 2 * 35u);
  EXPECT_EQ(compact_hex(dm::DeleteSecretsActionResult::ok(id)), "1000112233445566778899aabbccddeeff00");
  // A result index of 2, or an identifier of 15 bytes, fails the whole message.
  const auto two = core::from_hex(id_hex + "02");
  EXPECT_EQ(serde::compact::decode<dm::DeleteSecretsActionResult>(*two).error().display(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  const auto short_id = core::from_hex("0f" + id_hex.substr(2) + "00");
  EXPECT_FALSE(serde::compact::decode<dm::DeleteSecretsActionResult>(*short_id));
}

TEST(GoldenFrames, FixedWidthBodies) {
  const std::string uuid24 = "1000000000000000" + id_hex.substr(2);
  const auto fixed = [](const auto& v) { return hex(*serde::fixed::encode(v)); };
  EXPECT_EQ(fixed(cm::ScheduleDeleteSecrets{id, id, id}), uuid24 + uuid24 + uuid24);
  EXPECT_EQ(fixed(cm::ScheduleRetrievePermissions{id, id, id}).size(), 2 * 72u);
  const auto permissions = cvm_runtime::permissions::Permissions::default_for_user(cvm_runtime::users::UserId("u"));
  EXPECT_EQ(fixed(cm::ScheduleUpdatePermissions{id, id, id, permissions}),
            uuid24 + uuid24 + uuid24 + hex(*serde::fixed::encode(permissions)));
  for (const std::string& text : std::vector<std::string>{"", "p", std::string(300, 'x')}) {
    EXPECT_EQ(fixed(cm::ScheduleStoreProgram{id, text, id}).size(), 2 * (56 + text.size()));
    const auto retrieve = fixed(cm::ScheduleRetrieveSecret{id, other, text, other});
    EXPECT_EQ(retrieve.size(), 2 * (80 + text.size()));
    EXPECT_TRUE(retrieve.starts_with(uuid24));
    EXPECT_TRUE(retrieve.ends_with(other_hex.substr(2)));
  }
  // A store request without bindings has the byte 0 in their place; an element count of 3 is the
  // byte 1 and eight bytes.
  variables::blinding_factors::Input three("s");
  three.inner_elements_count = 3;
  cm::ScheduleStoreSecret store{id, id, {three}, std::nullopt, permissions, {}, {}};
  EXPECT_EQ(fixed(store).substr(0, 2 * 48 + 2 * (8 + 8 + 1 + 1 + 8 + 8) + 2), uuid24 + uuid24 +
                                                                                  "0100000000000000"
                                                                                  "0100000000000000"
                                                                                  "73"
                                                                                  "01"
                                                                                  "0300000000000000"
                                                                                  "0100000000000000"
                                                                                  "00");
}

TEST(Codec, Refusals) {
  using cvm_runtime::codec::decode;
  const auto text = [](std::vector<std::uint8_t> in) {
    auto r = decode<TransportMessage>(in);
    return r ? std::string("decoded") : r.error().display();
  };
  EXPECT_EQ(text({}), "decoding: empty input");
  EXPECT_EQ(text({1}), "decoding: unknown encoding: 1");
  EXPECT_EQ(text({255}), "decoding: unknown encoding: 255");
  EXPECT_TRUE(text({0}).starts_with("decoding: io error: "));
  EXPECT_EQ(text({0, 5}), "decoding: invalid value: integer `5`, expected variant index 0 <= i < 5");
  EXPECT_EQ(text({0, 251, 5, 0}), "decoding: invalid value: integer `5`, expected variant index 0 <= i < 5");
  // An index in a longer form than needed is still read; bytes after the message are ignored.
  auto deleted =
      *cvm_runtime::codec::encode(TransportMessage::from_dealer(dm::DealerManagerMessage::make<"DeleteSecrets">(
          id, dm::DeleteSecretsDealerMessage::from(dm::DeleteSecretsActionResult::ok(other)))));
  std::vector<std::uint8_t> long_form{0, 251, 1, 0};
  long_form.insert(long_form.end(), deleted.begin() + 2, deleted.end());
  long_form.push_back(0x99);
  const auto back = decode<TransportMessage>(long_form);
  ASSERT_TRUE(back);
  EXPECT_EQ(*cvm_runtime::codec::encode(*back), deleted);
  // The body limit is 16 MiB exactly.
  EXPECT_TRUE(cvm_runtime::codec::encode(std::vector<std::uint8_t>(cvm_runtime::codec::size_limit - 5)));
  EXPECT_EQ(cvm_runtime::codec::encode(std::vector<std::uint8_t>(cvm_runtime::codec::size_limit - 4)).error().display(),
            "encoding: the size limit has been reached");
}

TEST(Codec, ComputeEnvelopeIsThePayloadInline) {
  namespace cmm = cvm_runtime::managers::compute::messages;
  const auto payload = cmm::ComputeManagerMessage::make<"DeleteSecrets">(
      id, cmm::DeleteSecretsComputeMessage::from(cmm::DeleteSecretsActionResult::ok(other)));
  const auto envelope = TransportMessage::from_compute(payload);
  EXPECT_EQ(compact_hex(envelope), "03" + compact_hex(payload));
  const auto copy = envelope;  // deep
  const auto back = cvm_runtime::codec::decode<TransportMessage>(*cvm_runtime::codec::encode(copy));
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == envelope);
}

TEST(SignedQuote, PayloadIsReadAndForwardedUnchanged) {
  dm::Quote quote;
  quote.requirements.requirements[cvm_runtime::messages::PreprocessingElement::PrepTrunc] = 300;
  auto payload = *cvm_runtime::codec::encode(quote);
  payload.push_back(0x42);  // extra bytes stay and are forwarded
  const cvm_runtime::signed_value::Signed<dm::Quote> signed_quote{{}, payload};
  const auto read = signed_quote.decode_payload();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, quote);
  // Compact in, fixed-width out: the same two byte strings, only the length prefixes change.
  const auto compact = *serde::compact::encode(signed_quote);
  const auto decoded = serde::compact::decode<cvm_runtime::signed_value::Signed<dm::Quote>>(compact);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(hex(*serde::fixed::encode(*decoded)),
            "0000000000000000"
            "0" +
                std::to_string(payload.size()) + "00000000000000" + hex(payload));
  EXPECT_EQ(cvm_runtime::signed_value::Signed<dm::Quote>{}.decode_payload().error().display(), "decoding: empty input");
}

}  // namespace
