/*
 * Checks the encodings that peer identity is built on, from varint and Base58 up to Ed25519 key
 * pairs, peer ids and the textual forms a key can be loaded from. Most tests go through a round
 * trip and then feed malformed input that has to be refused. The last test compares ids with those
 * a Node script prints, matching requests to replies by line order alone. The helpers at the top
 * split that output and view strings as bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/hex.hpp"
#include "p2p/base58.hpp"
#include "p2p/identity.hpp"
#include "p2p/key_forms.hpp"
#include "p2p/peer_id.hpp"
#include "p2p/varint.hpp"
#include "testkit/oracle.hpp"

namespace {

using namespace p2p;

// A final newline adds no empty entry, which the line count check on the script's output relies
// on.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The span owns nothing, so the string behind it must outlive its use.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Varint, EncodesShortestAndRefusesOverflowAndLongForms) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    varint::Step step;
    std::uint64_t value;
  };
  // Each byte carries seven bits, lowest group first: ff ff 03 is 127 + 127*128 + 3*16384 = 65535.
  // Nine bytes cover 63 bits, so a tenth may add only one more: 01 still fits and 02 overflows.
  const std::vector<Case> cases = {
      {{0x00}, varint::Step::Done, 0},
      {{0x7f}, varint::Step::Done, 127},
      {{0x80, 0x01}, varint::Step::Done, 128},
      {{0xff, 0xff, 0x03}, varint::Step::Done, 65535},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, varint::Step::Done, ~0ull},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, varint::Step::Overflow, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, varint::Step::Overflow, 0},
      {{0x80, 0x00}, varint::Step::NotMinimal, 0},
      {{0x80}, varint::Step::NeedMore, 0},
  };
  for (const auto& c : cases) {
    varint::Decoded d{};
    EXPECT_EQ(varint::decode(c.bytes, d), c.step) << core::to_hex(c.bytes);
    if (c.step == varint::Step::Done) {
      EXPECT_EQ(d.value, c.value);
      std::vector<std::uint8_t> re;
      varint::append(re, c.value);
      // Encoding the value again must give the same bytes, which ties the decoder's minimal form
      // to what append writes.
      EXPECT_EQ(re, c.bytes);
    }
  }
}

TEST(Base58, RoundTripsAndRefusesForeignCharacters) {
  const std::vector<std::vector<std::uint8_t>> samples = {{}, {0}, {0, 0, 1}, {0xff, 0xee, 0x01, 0x00}};
  for (const auto& s : samples) EXPECT_EQ(base58::decode(base58::encode(s)), s);
  // Each leading zero byte becomes one '1', so two zeros give the "11" prefix.
  EXPECT_EQ(base58::encode(std::vector<std::uint8_t>{0, 0, 0x28, 0x7f, 0xb4, 0xcd}), "11233QC4");
  // These four characters are the look-alikes that the Base58 alphabet leaves out.
  EXPECT_FALSE(base58::decode("0OIl"));
  EXPECT_FALSE(base58::decode("abc\xc3\xa9"));
}

TEST(Identity, SignsAndVerifiesAndRoundTripsProtobuf) {
  const auto kp = identity::Keypair::generate();
  const auto msg = bytes_of("hello");
  auto sig = kp.sign(msg);
  EXPECT_TRUE(kp.public_key().verify(msg, sig));
  sig[0] ^= 1;
  EXPECT_FALSE(kp.public_key().verify(msg, sig));

  const auto encoded = kp.to_protobuf_encoding();
  auto back = identity::Keypair::from_protobuf_encoding(encoded.span());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->public_key(), kp.public_key());
  auto pub = identity::PublicKey::from_protobuf_encoding(kp.public_key().to_protobuf_encoding());
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, kp.public_key());

  const auto id = PeerId::from_public_key(kp.public_key());
  // An Ed25519 peer id embeds the encoded key behind constant header bytes, hence the constant
  // prefix; it is also why public_key() can recover the key from the id below.
  EXPECT_EQ(id.to_base58().substr(0, 8), "12D3KooW");
  auto parsed = PeerId::from_base58(id.to_base58());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, id);
  ASSERT_TRUE(id.public_key());
  EXPECT_EQ(*id.public_key(), kp.public_key());
}

TEST(Identity, RefusesMalformedKeysAndPeerIds) {
  // 64 key bytes whose public half does not belong to the secret half.
  auto enc = identity::Keypair::generate().to_protobuf_encoding();
  std::vector<std::uint8_t> bad(enc.span().begin(), enc.span().end());
  // The last byte lies in the public half, so lengths and framing stay valid and only the
  // comparison of the halves can fail.
  bad.back() ^= 1;
  EXPECT_FALSE(identity::Keypair::from_protobuf_encoding(bad));
  EXPECT_FALSE(identity::Keypair::from_protobuf_encoding(std::vector<std::uint8_t>{0x08, 0x01, 0x12, 0x01, 0x00}));
  // Both bytes have the continuation bit set, so the first varint never ends.
  EXPECT_FALSE(identity::Keypair::from_protobuf_encoding(std::vector<std::uint8_t>{0xff, 0xff}));
  EXPECT_FALSE(identity::PublicKey::from_protobuf_encoding(std::vector<std::uint8_t>{0x08, 0x01, 0x12, 0x00}));
  // The third text is the valid id below without its last character.
  for (const char* text : {"", "12D3KooW", "QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5", "0x1234"})
    EXPECT_FALSE(PeerId::from_base58(text)) << text;
  // A SHA-256 multihash peer id (older key types) parses.
  EXPECT_TRUE(PeerId::from_base58("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5o"));
}

TEST(KeyForms, MatchJsLibp2pPeerIdsAndRefuseOtherKeyTypes) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const std::vector<std::string> seeds = {"", "abc", "node-1 seed with spaces ", "\xc3\xa9t\xc3\xa9"};
  std::string input;
  // Hex keeps spaces and non-ASCII bytes intact in a line-based request.
  for (const auto& s : seeds) input += "seed " + core::to_hex(bytes_of(s)) + "\n";
  // The order matters: the loop below tells key types apart by index, Ed25519 first.
  input += "gen Ed25519\ngen Ed25519\ngen secp256k1\ngen RSA\n";
  auto out = testkit::run("node tests/oracles/p2p_keys.mjs", input);
  ASSERT_TRUE(out);
  const auto lines = lines_of(*out);
  ASSERT_EQ(lines.size(), seeds.size() + 4);

  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto kp = key_forms::keypair_from_seed(bytes_of(seeds[i]));
    EXPECT_EQ(PeerId::from_public_key(kp.public_key()).to_base58(), lines[i]) << "seed '" << seeds[i] << "'";
  }
  for (std::size_t i = seeds.size(); i < lines.size(); ++i) {
    const auto sp = lines[i].find(' ');
    ASSERT_NE(sp, std::string::npos);
    const std::string key = lines[i].substr(0, sp), want = lines[i].substr(sp + 1);
    auto kp = key_forms::keypair_from_base58(key);
    const bool ed25519 = i < seeds.size() + 2;
    if (!ed25519) {
      ASSERT_FALSE(kp) << lines[i];
      EXPECT_NE(kp.error().cause().find("unsupported key type"), std::string::npos) << kp.error().display();
      // The error text must not repeat the start of the private key, since errors end up in logs.
      EXPECT_EQ(kp.error().display().find(key.substr(0, 12)), std::string::npos);
      continue;
    }
    ASSERT_TRUE(kp) << kp.error().display();
    EXPECT_EQ(PeerId::from_public_key(kp->public_key()).to_base58(), want);

    // The same key in a file, with white space around it.
    const auto path = std::filesystem::temp_directory_path() / ("p2p-key-" + std::to_string(i));
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(path) << "  \t" << key << " \n";
    auto from_file = key_forms::keypair_from_file(path);
    // Removed before the assertion, which would return from the test and leave the key file
    // behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(from_file) << from_file.error().display();
    EXPECT_EQ(PeerId::from_public_key(from_file->public_key()).to_base58(), want);
  }
  EXPECT_FALSE(key_forms::keypair_from_file("/nonexistent/p2p/key"));
  EXPECT_FALSE(key_forms::keypair_from_base58("not base58 0OIl"));
}

}  // namespace
