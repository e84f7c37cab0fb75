// Wallets, EIP-155 and EIP-1559 transaction signing against published vectors, and EIP-191
// personal messages against an independent implementation.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/hex.hpp"
#include "eth/keccak.hpp"
#include "eth/rlp.hpp"
#include "eth/transaction.hpp"
#include "eth/wallet.hpp"
#include "testkit/oracle.hpp"

namespace signing_test {

using eth::Bytes;
using eth::U256;

std::string hex(std::span<const std::uint8_t> b) { return core::to_hex(b); }
// The argument must be valid hex, because the result is dereferenced without a check.
Bytes unhex(std::string_view h) { return *core::from_hex(h); }

constexpr const char* kAnvilKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";

// The address is derived from the key alone, so a fixed key must give a fixed address. Each way of
// turning a wallet into text is then searched for the key.
TEST(Wallet, DerivesAddressAndNeverShowsTheKey) {
  auto wallet = eth::Wallet::from_hex(kAnvilKey);
  ASSERT_TRUE(wallet.has_value());
  EXPECT_EQ(wallet->address().to_checksum(), "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266");
  // The 0x prefix is dropped so that the search would also find key digits printed without it.
  const std::string key_digits = std::string(kAnvilKey).substr(2);
  for (const std::string& text : {wallet->display(), wallet->debug(), fmt::format("{}", *wallet)}) {
    // The first 16 digits are enough to search for, so a shortened print of the key that shows its
    // start fails as well.
    EXPECT_EQ(text.find(key_digits.substr(0, 16)), std::string::npos) << text;
  }
  EXPECT_EQ(wallet->debug(), "Wallet { address: 0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266 }");
  // A wallet made from a bare key belongs to no chain until with_chain_id names one.
  EXPECT_FALSE(wallet->chain_id().has_value());
  EXPECT_EQ(wallet->with_chain_id(31337).chain_id(), 31337u);
}

TEST(Wallet, RejectsBadKeysWithoutEchoingThem) {
  struct Case {
    std::string text;
    const char* cause;
  };
  // The second text has 64 characters, so it passes the length check and fails on its letters. The
  // last two are well-formed hex but outside the valid range, which runs from 1 to n - 1.
  const Case cases[] = {
      {"0x1234", "expected 64 hexadecimal digits"},
      {"zz" + std::string(62, '1'), "not hexadecimal"},
      {std::string(64, '0'), "not a valid secp256k1 secret key"},
      // The group order n itself is not a valid key.
      {"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141", "not a valid secp256k1 secret key"},
  };
  for (const auto& c : cases) {
    auto w = eth::Wallet::from_hex(c.text);
    ASSERT_FALSE(w.has_value()) << c.text;
    EXPECT_EQ(w.error().display(), std::string("invalid private key: ") + c.cause);
    // The error must name the cause without repeating the input, since a mistyped key is still
    // nearly the whole key.
    EXPECT_EQ(w.error().display().find(c.text), std::string::npos);
  }
}

TEST(LegacyTransaction, MatchesTheEip155Example) {
  eth::LegacyTransaction tx;
  tx.nonce = 9;
  tx.gas_price = U256(20'000'000'000ull);
  tx.gas_limit = 21000;
  tx.to = *eth::Address::parse("0x3535353535353535353535353535353535353535");
  tx.value = U256(1'000'000'000'000'000'000ull);
  tx.chain_id = 1;
  // Under EIP-155 the unsigned list ends with the chain id and two empty values, here 01 80 80, so
  // the signature is bound to the chain. The empty data field is the 80 just before them.
  EXPECT_EQ(hex(tx.encode_unsigned()),
            "ec098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a764000080018080");
  EXPECT_EQ(hex(tx.signing_hash()), "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");

  std::string key;
  // The key is the byte 0x46 repeated 32 times. It has no 0x prefix, so from_hex is seen to accept
  // both forms.
  for (int i = 0; i < 32; ++i) key += "46";
  auto wallet = eth::Wallet::from_hex(key);
  ASSERT_TRUE(wallet.has_value());
  auto sig = wallet->sign_hash(tx.signing_hash());
  ASSERT_TRUE(sig.has_value());
  // Fixed values for r and s can match only if signing is deterministic; a random nonce would
  // change both on every run.
  EXPECT_EQ(eth::to_decimal(sig->r), "18515461264373351373200002665853028612451056578545711640558177340181847433846");
  EXPECT_EQ(eth::to_decimal(sig->s), "46948507304638947509940763649030358759909902576025900602547168820602576006531");
  // In the signed form v, r and s take the place of the chain id and the two empty values.
  auto raw = tx.encode_signed(*sig);
  ASSERT_TRUE(raw.has_value());
  // v = 37 = 1 * 2 + 35 + parity 0.
  EXPECT_EQ(hex(*raw),
            "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025"
            "a028ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276"
            "a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
  // Recovery needs the same hash that was signed, so it is taken from the unsigned form again.
  auto from = eth::recover_address(tx.signing_hash(), *sig);
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(*from, wallet->address());
}

TEST(Eip1559Transaction, MatchesPublishedSignedVectors) {
  // Signed type-2 transactions published with their key (chain 7822), each wrapped as one RLP
  // string in the published form.
  struct Case {
    // This is the order of the rows, not of the encoding, where the two fees come before the gas
    // limit, and the value follows the receiver.
    std::uint64_t nonce, value, gas_limit, priority_fee, max_fee;
    const char* signed_rlp;
  };
  // Each text starts with the header of the outer string: b873 announces 115 bytes, which are the
  // type byte 02, the two-byte list header f870 and its 112-byte payload.
  const Case cases[] = {
      {819, 43203529, 35552, 75853, 121212,
       "b87302f870821e8e8203338301284d8301d97c828ae094000000000000000000000000000000000000aaaa8402933bc980c080a0d067f21"
       "6"
       "7008c59219652f91cbf8788dbca5f771f6e91e2b7657e85b78b472e0a01d305af9fe81fdba43f0dfcd400ed24dcace0a7e30d4e85701dca"
       "a"
       "f484cd079e"},
      {353, 61901619, 32593, 38850, 136295,
       "b87202f86f821e8e8201618297c283021467827f5194000000000000000000000000000000000000aaaa8403b08b3380c001a004205678f"
       "1"
       "3fc1d7b10feea6513dfa76e24418b6e08097d95c6f93a3b64e536da01d45ad61bfece43862de2cce7d2575a8c1d08c26c87f3cb5f26d7b0"
       "b"
       "e54a91b2"},
      {119, 65456115, 62341, 24721, 107729,
       "b87002f86d821e8e778260918301a4d182f38594000000000000000000000000000000000000aaaa8403e6c7f380c001a0e38e239770801"
       "e"
       "b995498c821e55ac9c19ae09184bb27b34be105e02fe3b7615a067c64ca6bd6d9107e85fd581ab2e70a14b637eb36505bb40861ef9d6e80"
       "0"
       "cab6"},
  };
  auto wallet = eth::Wallet::from_hex("0x8f2a55949038a9610f50fb23b5883af3b4ecb3c3bb792cbcefbd1542c692be63");
  ASSERT_TRUE(wallet.has_value());
  for (const auto& c : cases) {
    eth::Eip1559Transaction tx;
    tx.chain_id = 7822;
    tx.nonce = c.nonce;
    tx.value = c.value;
    tx.gas_limit = c.gas_limit;
    tx.max_priority_fee_per_gas = c.priority_fee;
    tx.max_fee_per_gas = c.max_fee;
    tx.to = *eth::Address::parse("0x000000000000000000000000000000000000aaaa");
    // Decoding removes only the outer string header; the bytes left are the raw transaction that
    // sign() must reproduce.
    auto wrapped = eth::rlp::decode(unhex(c.signed_rlp));
    ASSERT_TRUE(wrapped.has_value());
    auto raw = tx.sign(*wallet);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(hex(*raw), hex(wrapped->bytes)) << "nonce " << c.nonce;

    // The signed payload carries the fields back: y parity, r, s recover the signer.
    auto fields = eth::rlp::decode(std::span(*raw).subspan(1));
    ASSERT_TRUE(fields.has_value());
    // Nine transaction fields come first, then y parity, r and s at indexes 9 to 11. The size must
    // be settled before those are read.
    ASSERT_EQ(fields->items.size(), 12u);
    // A parity of 0 is encoded as the empty string, as in the first vector, so there is no byte to
    // read and 0 is supplied. The other two vectors carry 01.
    eth::Signature sig{*eth::from_be_bytes(fields->items[10].bytes), *eth::from_be_bytes(fields->items[11].bytes),
                       fields->items[9].bytes.empty() ? 0u : fields->items[9].bytes[0]};
    EXPECT_EQ(eth::recover_address(tx.signing_hash(), sig), wallet->address());
  }
}

// The sizes fall on both sides of the short list limit. The access list entry holds 21 bytes of
// address and 34 of key list, 55 in all, so the short header f7 still fits. The list around it
// holds 56 and needs f838. The whole payload is 7 + 3 + 58 = 68 bytes, hence f844.
TEST(Eip1559Transaction, ContractCreationAndAccessListEncoding) {
  eth::Eip1559Transaction tx;
  tx.chain_id = 1;
  tx.data = {0x60, 0x00};
  // One entry pairs an address with its list of storage keys, here a single 32-byte key.
  tx.access_list.push_back({*eth::Address::parse("0x000000000000000000000000000000000000aaaa"), {eth::H256{}}});
  // 02 || [01, 80, 80, 80, 80, 80 (no receiver), 80, 826000, [[94 aaaa.., [a0 00..]]]]
  EXPECT_EQ(hex(tx.encode_unsigned()),
            "02f8440180808080808082600"
            "0f838f794000000000000000000000000000000000000aaaae1a0" +
                std::string(64, '0'));
}

TEST(PersonalMessage, AgreesWithNobleCurvesAndRecovers) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  auto wallet = eth::Wallet::from_hex(kAnvilKey);
  ASSERT_TRUE(wallet.has_value());
  // EIP-191 puts the message length in decimal before the message, so the lengths 0, 5, 67 and 300
  // cover one, two and three digits.
  const std::vector<std::string> messages = {"", "hello",
                                             "12-" + std::string(64, 'a'),  // the shape of a payment proof message
                                             std::string(300, 'x')};
  std::string input;
  for (const auto& m : messages) {
    // Each line holds the key without 0x, a space and the message in hex; "-" stands for the empty
    // message, which would otherwise leave the second field blank.
    input +=
        std::string(kAnvilKey).substr(2) + " " + (m.empty() ? "-" : core::to_hex(Bytes(m.begin(), m.end()))) + "\n";
  }
  auto out = testkit::run("node tests/oracles/eth.mjs personal-sign", input);
  ASSERT_TRUE(out.has_value());
  std::string want;
  for (const auto& m : messages) {
    auto sig = wallet->sign_message(m);
    ASSERT_TRUE(sig.has_value());
    // Personal messages carry v as 27 or 28, not as the bare parity used for the typed
    // transactions above.
    EXPECT_TRUE(sig->v == 27 || sig->v == 28);
    // The fixed 32-byte form keeps leading zeros, so r and s are 64 digits wide on every line.
    const auto r = eth::to_be_bytes(sig->r);
    const auto s = eth::to_be_bytes(sig->s);
    want += fmt::format("{} {} {}\n", hex(r), hex(s), sig->v);
    const Bytes bytes(m.begin(), m.end());
    // Recovery has to start from the prefixed hash of hash_message; a plain hash of the message
    // would give another address.
    EXPECT_EQ(eth::recover_address(eth::hash_message(bytes), *sig), wallet->address());
  }
  EXPECT_EQ(*out, want);
}

TEST(PersonalMessage, RecoversThePublishedEthSignExample) {
  // The eth_sign example of the JSON-RPC reference: message 0xdeadbeaf.
  const Bytes sig = unhex(
      "a3f20717a250c2b0b729b7e5becbff67fdaef7e0699da4de7ca5895b02a170a12d887fd3b17bfdce3481f10bea41f45ba9f709d39ce83254"
      "27"
      "b57afcfc994cee1b");
  // The 65 bytes are r, s and v in that order; the last byte, 1b, is 27.
  eth::Signature s{*eth::from_be_bytes(std::span(sig).subspan(0, 32)),
                   *eth::from_be_bytes(std::span(sig).subspan(32, 32)), sig[64]};
  // The message is the four bytes de ad be af, not the eight characters of its hex text.
  auto from = eth::recover_address(eth::hash_message(unhex("deadbeaf")), s);
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(from->to_hex(), "0x9b2055d370f73ec7d8a03e965129118dc8f5bf83");
  // 29 is the first value above the accepted ones; it must give an error rather than some other
  // address.
  s.v = 29;
  auto bad = eth::recover_address(eth::hash_message(unhex("deadbeaf")), s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "signing failed: recovery value must be 0, 1, 27 or 28");
}

}  // namespace signing_test
