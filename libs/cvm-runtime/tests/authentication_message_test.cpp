// Signing and verifying authentication messages: against an independent Ed25519ph (npm
// @noble/curves) in both directions, and every refusal with its exact error.
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "cvm_runtime/authentication_message/authentication_message.hpp"
#include "cvm_runtime/managers/compute/scheduling.hpp"
#include "cvm_runtime/managers/result/messages.hpp"
#include "test_support.hpp"
#include "testkit/oracle.hpp"

namespace {

using namespace cvm_runtime_test;
using cvm_runtime::authentication_message::AuthenticationError;
using cvm_runtime::authentication_message::AuthenticationMessage;
using cvm_runtime::authentication_message::signature_context;
using cvm_runtime::managers::result::messages::ScheduleComputeResult;
using ErrorKind = AuthenticationError::Kind;
using Auth = AuthenticationMessage<ScheduleComputeResult>;

// Builds the same value on each call, so a test can compare a decoded message with a fresh
// announcement() instead of keeping the original.
ScheduleComputeResult announcement() {
  return ScheduleComputeResult::new_(id, basic_types::PartyId({1, 2, 3}),
                                     {basic_types::PartyId({4}), basic_types::PartyId({5})},
                                     {basic_types::PartyId({6})}, 1, math::EncodedModulo::U128SafePrime);
}

// Derived from a fixed seed, so the key and the signatures made with it are the same in each run.
const user_keypair::UserKeypair keys = *user_keypair::UserKeypair::from_seed("authentication tests");

Auth signed_announcement() { return *Auth::sign(keys, announcement()); }

// Takes the record by value because verify() consumes the object it is called on; callers can pass
// a record and still use their own copy afterwards.
std::expected<std::pair<cvm_runtime::users::UserId, ScheduleComputeResult>, AuthenticationError> verify(Auth a) {
  return std::move(a).verify();
}

TEST(AuthenticationMessage, SignsTheFixedWidthBytesAndVerifiesThem) {
  const Auth a = signed_announcement();
  EXPECT_EQ(a.public_key.size(), 32u);
  EXPECT_EQ(a.authentication_token.size(), 64u);
  EXPECT_EQ(a.message, *serde::fixed::encode(announcement()));
  EXPECT_EQ(signed_announcement(), a);  // deterministic
  // The signed announcement: 24 + (8+3) + (8+9+9) + (8+9) + 8 + 4 bytes.
  EXPECT_EQ(a.message.size(), 24u + 11 + 26 + 17 + 8 + 4);
  // The last 12 of the 90 bytes are the 8-byte number 1 and the 4-byte prime index 3, both low
  // byte first. Each byte is two hex digits, so the tail starts at digit 2 * 78 = 156.
  EXPECT_EQ(hex(a.message).substr(2 * (a.message.size() - 12)),
            "0100000000000000"
            "03000000");
  const auto verified = verify(a);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->first, cvm_runtime::users::UserId::from_public_key(keys.public_key()));
  EXPECT_EQ(verified->second, announcement());
  // Bytes of the codec survive decode and re-encode unchanged.
  const auto wire = *serde::compact::encode(a);
  EXPECT_EQ(*serde::compact::encode(*serde::compact::decode<Auth>(wire)), wire);
  // The compact form opens with the one-byte length of the public key: 0x20 is 32.
  EXPECT_EQ(hex(wire).substr(0, 2), "20");
}

// A missing key pair is reported as an error value and no record is made. The second message type
// shows that the refusal does not depend on the payload.
TEST(AuthenticationMessage, SigningWithoutAKeyPairIsRefused) {
  EXPECT_EQ(Auth::sign(std::nullopt, announcement()).error(), ErrorKind::PasswordAuthenticationNotSupported);
  EXPECT_EQ(
      AuthenticationMessage<cvm_runtime::managers::compute::messages::ScheduleDeleteSecrets>::sign(std::nullopt, {})
          .error()
          .display(),
      "password authentication not supported");
}

// S + L, the same scalar in a non-canonical encoding.
std::vector<std::uint8_t> add_group_order(std::vector<std::uint8_t> sig) {
  // The group order L, low byte first like the S half of a signature. The closing 0x10 is the bit
  // for 2^252.
  static const std::uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds byte by byte from the low end of S, which is bytes 32 to 63 of the signature. With 0x20
  // in the first byte, 0x20 + 0xed = 0x10d stores 0x0d and carries 1. No carry is left at the end,
  // because S + L stays below 2L and so fits in 32 bytes.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return sig;
}

// The expected errors fix an order of checks: first the form of key and token, then the decoding
// of the message, then the signature. A record with several defects must report the earliest of
// them. The same cases run through verify_all, verify_decoded and verify, which have to agree.
TEST(AuthenticationMessage, Refusals) {
  const Auth good = signed_announcement();
  struct Case {
    std::string name;
    Auth record;
    ErrorKind expected;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the sound record, so it differs from it by the given
  // change alone.
  auto with = [&](std::string name, ErrorKind k, auto change) {
    Auth a = good;
    change(a);
    cases.push_back({std::move(name), std::move(a), k});
  };
  // Byte 10 lies in the first 24-byte field, away from the lengths of the party lists, so the
  // message still decodes and the signature check is what refuses it.
  with("tampered body that still decodes", ErrorKind::FailedPubKeyAuthentication, [](Auth& a) { a.message[10] ^= 1; });
  with("foreign key", ErrorKind::FailedPubKeyAuthentication, [](Auth& a) {
    const auto other = user_keypair::UserKeypair::from_seed("someone else")->public_key();
    a.public_key.assign(other.begin(), other.end());
  });
  // The key has the right length but is a point of tiny order, so it must be refused as a key and
  // not merely as a failed signature.
  with("small-order key (the identity point)", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) {
    a.public_key.assign(32, 0);
    a.public_key[0] = 1;
  });
  with("small-order key (order 8)", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) {
    a.public_key = *core::from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  });
  // These bytes are p = 2^255 - 19, low byte first. The value equals 0 modulo p, so it is a second
  // spelling of y = 0 and not a canonical one.
  with("non-canonical key (y = p)", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) {
    a.public_key = *core::from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  });
  with("key of 31 bytes", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) { a.public_key.pop_back(); });
  with("key of 33 bytes", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) { a.public_key.push_back(0); });
  with("token of 63 bytes", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) { a.authentication_token.pop_back(); });
  with("token of 65 bytes", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) { a.authentication_token.push_back(0); });
  // The group order is just above 2^252, so a reduced S never has a last byte above 16. A 32 there
  // sets bit 253 and is refused by form, before any signature check.
  with("token whose last byte is 32", ErrorKind::InvalidAuthenticationKeys,
       [](Auth& a) { a.authentication_token[63] = 32; });
  // Here the last byte stays below 32, so the token passes the form check and the refusal comes
  // from the signature check, with a different error than the case above.
  with("non-canonical S (S + L)", ErrorKind::FailedPubKeyAuthentication,
       [](Auth& a) { a.authentication_token = add_group_order(a.authentication_token); });
  // Cutting the message to 10 bytes breaks the decoding, and the changed token breaks the
  // signature too. The decoding error must be the one reported.
  with("bytes that do not decode, wrong signature", ErrorKind::MessageSerialization, [](Auth& a) {
    a.message.resize(10);
    a.authentication_token[0] ^= 1;
  });
  // Writes the low byte of the 4-byte prime index at the end of the message. The change also
  // spoils the signature, yet the unknown index is what gets reported.
  with("prime index 9", ErrorKind::MessageSerialization, [](Auth& a) { a.message[a.message.size() - 4] = 9; });
  with("bad key and bad bytes: the key wins", ErrorKind::InvalidAuthenticationKeys, [](Auth& a) {
    a.public_key.pop_back();
    a.message.clear();
  });
  // Checked together, each between two sound records (some with the wrong form, which the batch
  // leaves out of its signature check), every record hears its own verdict.
  {
    std::vector<cvm_runtime::authentication_message::Received<ScheduleComputeResult>> batch;
    const auto receive = [&](const Auth& a) {
      // The decoded payload travels with its record; nullopt stands for bytes that did not decode.
      auto payload = serde::fixed::decode<ScheduleComputeResult>(a.message);
      batch.push_back({a, payload ? std::optional(std::move(*payload)) : std::nullopt});
    };
    receive(good);
    // Lays the batch out as good, case 0, good, case 1, good and so on, so that a defective record
    // has a sound neighbour on both sides.
    for (const auto& c : cases) receive(c.record), receive(good);
    const auto outcomes = cvm_runtime::authentication_message::verify_all(std::move(batch));
    // One sound record leads and each of the 14 cases adds two, which gives 29 outcomes.
    ASSERT_EQ(outcomes.size(), 2 * cases.size() + 1);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      // Even positions are sound records and odd ones are cases: outcome 5 belongs to cases[2].
      if (i % 2 == 0) {
        ASSERT_TRUE(outcomes[i]) << "sound record #" << i << ": " << outcomes[i].error().display();
        EXPECT_EQ(outcomes[i]->second, announcement());
      } else {
        ASSERT_FALSE(outcomes[i]) << cases[i / 2].name;
        EXPECT_EQ(outcomes[i].error(), cases[i / 2].expected) << cases[i / 2].name;
      }
    }
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A holder that decoded the bytes itself first hears the same verdict.
    auto payload = serde::fixed::decode<ScheduleComputeResult>(c.record.message);
    // Stays empty when the bytes do not decode, which is how verify_decoded learns of the failure.
    std::optional<ScheduleComputeResult> decoded;
    if (payload) decoded.emplace(std::move(*payload));
    const auto held = Auth(c.record).verify_decoded(std::move(decoded));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), c.expected);
    // The record is moved away here, so the verify_decoded check above has to work on a copy and
    // come first.
    const auto r = verify(std::move(c.record));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
  // Another context does not verify; extra bytes after the payload are covered and verify.
  EXPECT_EQ(Auth(good).verify(std::string(64, 'a')).error(), ErrorKind::FailedPubKeyAuthentication);
  std::vector<std::uint8_t> longer = *serde::fixed::encode(announcement());
  // One byte beyond the payload. Auth::sign takes a message value, so these bytes are signed
  // directly with the key pair, under the same context that verify uses by default.
  longer.push_back(7);
  const auto sig = keys.sign(longer, cvm_runtime::authentication_message::context_bytes(signature_context));
  Auth extra{good.public_key, {sig->begin(), sig->end()}, longer};
  EXPECT_TRUE(verify(extra));
  const auto held = Auth(good).verify_decoded(announcement());
  ASSERT_TRUE(held) << held.error().display();
  EXPECT_EQ(held->first, cvm_runtime::users::UserId::from_public_key(keys.public_key()));
  EXPECT_EQ(held->second, announcement());
}

// Sends one job to the oracle: two records to verify, a secret key and message to sign, and a
// public key to name. Agreement in both directions shows that context, prehash and user id
// derivation match another implementation.
TEST(AuthenticationMessage, InteroperatesWithAnIndependentEd25519ph) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const Auth ours = signed_announcement();
  Auth tampered = ours;
  // Byte 24 opens the field after the first 24 bytes. The oracle judges raw bytes and a signature,
  // so it does not matter whether this message still decodes.
  tampered.message[24] ^= 1;
  std::vector<std::uint8_t> sk(32);
  // A fresh random key for the oracle to sign with; its public key comes back in the answer.
  randombytes_buf(sk.data(), sk.size());
  const std::string context_hex = hex({signature_context.begin(), signature_context.end()});
  nlohmann::json job{
      {"ctx", context_hex},
      {"verify",
       {{{"pk", hex(ours.public_key)}, {"msg", hex(ours.message)}, {"sig", hex(ours.authentication_token)}},
        {{"pk", hex(tampered.public_key)},
         {"msg", hex(tampered.message)},
         {"sig", hex(tampered.authentication_token)}}}},
      {"sign", {{"sk", hex(sk)}, {"msg", hex(ours.message)}}},
      {"ids", {hex(ours.public_key)}}};
  const auto out = testkit::run("node libs/cvm-runtime/tests/oracles/authentication.mjs", job.dump());
  ASSERT_TRUE(out) << "oracle failed";
  const auto answer = nlohmann::json::parse(*out);
  // The verdicts come back in the order of the job: our record first, the tampered one second.
  EXPECT_TRUE(answer["verified"][0].get<bool>()) << "ours refused by the oracle";
  EXPECT_FALSE(answer["verified"][1].get<bool>()) << "the oracle took a tampered body";
  // Theirs verified here, naming the same user the oracle computes.
  Auth theirs{*core::from_hex(answer["pk"].get<std::string>()), *core::from_hex(answer["sig"].get<std::string>()),
              ours.message};
  const auto their_id = cvm_runtime::users::UserId::from_public_key(theirs.public_key);
  const auto verified = verify(theirs);
  ASSERT_TRUE(verified) << verified.error().display();
  EXPECT_EQ(verified->first, their_id);
  EXPECT_EQ(verified->second, announcement());
  EXPECT_EQ(cvm_runtime::users::UserId::from_public_key(ours.public_key).text(), answer["ids"][0].get<std::string>());
}

}  // namespace
