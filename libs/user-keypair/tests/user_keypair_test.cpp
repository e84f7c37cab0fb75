/*
 * Checks how key pairs are made from seeds, base58 text and files, and how they sign. Seed
 * derivation is compared with a separate Python program and again with the same steps composed
 * from libsodium calls. The text and file tests share a fixture that builds one well-formed
 * 64-byte text, secret half then public half, and the refused inputs are mostly small departures
 * from it. The last tests cover signing, copies and error texts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sodium.h>

#include "core/base58.hpp"
#include "core/hex.hpp"
#include "testkit/oracle.hpp"
#include "user_keypair/user_keypair.hpp"

namespace {

using user_keypair::UserKeypair;
using user_keypair::UserKeypairError;
using Bytes = std::vector<std::uint8_t>;

const std::string kDeserialize = "error while deserializing the keypair";

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}
// Copies the key out, so the result stays usable after a temporary pair, as in
// pk_bytes(*UserKeypair::from_seed(s)), is gone.
Bytes pk_bytes(const UserKeypair& k) { return Bytes(k.public_key().begin(), k.public_key().end()); }

TEST(UserKeypair, FromSeedMatchesAnIndependentDerivation) {
  // "a" and "a\n" are both here to show that a trailing newline counts as part of the seed and is
  // not trimmed.
  const std::vector<std::string> seeds{"", "a", "a\n", "b", "hello world", "\xc3\xa9t\xc3\xa9", std::string(1000, 'x')};
  std::string input;
  // Hex keeps one seed per line even when the seed itself contains a newline: "a\n" is sent as
  // 610a, and the empty seed as an empty line.
  for (const auto& s : seeds) input += core::to_hex(Bytes(s.begin(), s.end())) + "\n";
  const auto out = testkit::run("/usr/bin/python3 tests/oracles/keypair_from_seed.py", input);
  ASSERT_TRUE(out) << "oracle failed (python3-cryptography)";
  std::istringstream lines(*out);
  std::vector<Bytes> seen;
  for (const auto& s : seeds) {
    std::string secret_hex;
    std::string public_hex;
    // Answers are read in the order the seeds were sent, two words for each, so the oracle must
    // print a pair for the empty seed too or later seeds would be matched with the wrong keys.
    lines >> secret_hex >> public_hex;
    const auto pair = *UserKeypair::from_seed(s);
    EXPECT_EQ(core::to_hex(pair.public_key()), public_hex) << s;
    // The same seed twice gives the same key; different seeds give different keys.
    EXPECT_EQ(pk_bytes(*UserKeypair::from_seed(s)), pk_bytes(pair));
    for (const auto& other : seen) EXPECT_NE(other, pk_bytes(pair));
    seen.push_back(pk_bytes(pair));
    // The 64-byte text built from the oracle's secret key is accepted and gives the same pair.
    const auto text = core::base58::encode(concat(*core::from_hex(secret_hex), *core::from_hex(public_hex)));
    const auto from_text = UserKeypair::from_base58(text);
    ASSERT_TRUE(from_text);
    EXPECT_EQ(pk_bytes(*from_text), pk_bytes(pair));
    // Both sign alike.
    const Bytes msg{1, 2, 3};
    // Comparing signatures byte for byte works because signing is deterministic; equal bytes show
    // that the secret halves agree as well.
    EXPECT_EQ(*from_text->sign(msg, {}), *pair.sign(msg, {}));
  }
}

// Two readings of a seed's key exist: the seed's SHA-256 digest as the secret key itself, or the
// digest as the key of a ChaCha20 stream whose first 32 bytes are the secret key. The keys made
// before agree with the second (checked against an independent derivation above), so that one
// holds: a key from the digest itself is another key, which the same seed must never give.
TEST(UserKeypair, FromSeedKeysAChaCha20StreamWithTheDigestAndNeverUsesTheDigestItself) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  for (const std::string seed : {"", "a", "hello world"}) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
    unsigned char digest_pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char digest_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(digest_pk, digest_sk, digest);
    unsigned char stream[32];
    const unsigned char nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
    // Writes the raw keystream, with the digest as the key and a nonce of zeros; another nonce
    // would give another secret key.
    crypto_stream_chacha20_ietf(stream, sizeof stream, nonce, digest);
    unsigned char stream_pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char stream_sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(stream_pk, stream_sk, stream);
    const Bytes made = pk_bytes(*UserKeypair::from_seed(seed));
    EXPECT_EQ(made, Bytes(stream_pk, stream_pk + sizeof stream_pk)) << seed;
    EXPECT_NE(made, Bytes(digest_pk, digest_pk + sizeof digest_pk)) << seed;
  }
}

// Rebuilt before each test that uses it: a fixed secret, its matching public key, a valid public
// key of another pair, and the base58 text of the matching halves.
class KeyTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pair = *UserKeypair::from_seed("key texts");
    secret_ = Bytes(32);
    // Runs 1, 8, 15 up to 31 * 7 + 1 = 218, so no value wraps in a byte and all 32 differ.
    for (std::size_t i = 0; i < 32; ++i) secret_[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto derived = *user_keypair::ed25519ph::public_key_of(std::span<const std::uint8_t, 32>(secret_.data(), 32));
    public_ = Bytes(derived.begin(), derived.end());
    other_public_ = pk_bytes(pair);
    text_ = core::base58::encode(concat(secret_, public_));
  }
  Bytes secret_;
  Bytes public_;
  Bytes other_public_;
  std::string text_;
};

TEST_F(KeyTexts, FromBase58) {
  const auto ok = UserKeypair::from_base58(text_);
  ASSERT_TRUE(ok);
  EXPECT_EQ(pk_bytes(*ok), public_);

  Bytes not_a_point = public_;
  // y = 2 is not on the curve.
  not_a_point.assign(32, 0);
  // The encoding is little-endian, so 2 in the first byte and zeros after it mean y = 2.
  not_a_point[0] = 2;
  const std::vector<std::string> refused{
      text_ + "\n", " " + text_, "",
      core::base58::encode(secret_),                                     // 32 bytes
      core::base58::encode(concat(concat(secret_, public_), Bytes{0})),  // 65 bytes
      core::base58::encode(concat(secret_, not_a_point)),
      // A valid point that is not the public key of the secret half.
      core::base58::encode(concat(secret_, other_public_)),
      text_.substr(0, 10) + "0" + text_.substr(11),  // '0' is outside the alphabet
  };
  for (const auto& t : refused) {
    const auto r = UserKeypair::from_base58(t);
    ASSERT_FALSE(r) << t;
    // Bad alphabet, wrong length and mismatched halves all give this one error, so callers can't
    // tell from it which check refused the text.
    EXPECT_EQ(r.error(), UserKeypairError::deserialize());
    EXPECT_EQ(r.error().display(), kDeserialize);
    EXPECT_EQ(r.error().debug(), "Deserialize");
  }
}

TEST_F(KeyTexts, FromFile) {
  // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/corvane-keypair-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir(dir_template);
  // A failed ASSERT returns from the test early; the destructor still removes the directory then.
  struct Cleanup {
    std::filesystem::path dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  auto write = [&](const std::string& name, const std::string& contents) {
    // The stream is a temporary, closed at the end of this statement, so the contents are on file
    // before the path is returned.
    std::ofstream(dir / name, std::ios::binary) << contents;
    return (dir / name).string();
  };

  const auto ok = UserKeypair::from_file(write("good", text_));
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(pk_bytes(*ok), public_);

  struct Case {
    std::string path;
    std::string display;
  };
  // The cases separate failures to read, which carry a cause, from files that read well but hold
  // no valid key text. The explicit length 3 keeps the NUL inside the path, and the large file is
  // one byte over the limit.
  const std::vector<Case> cases{
      {(dir / "missing").string(), "error reading file: No such file or directory (os error 2)"},
      {dir.string(), "error reading file: Is a directory (os error 21)"},
      {write("latin1", "caf\xe9"), "error reading file: stream did not contain valid UTF-8"},
      {std::string("a\0b", 3), "error reading file: file name contained an unexpected NUL byte"},
      {write("newline", text_ + "\n"), kDeserialize},
      {write("empty", ""), kDeserialize},
      {write("large", std::string(UserKeypair::max_file_size + 1, '1')), kDeserialize},
  };
  for (const auto& c : cases) {
    const auto r = UserKeypair::from_file(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().display(), c.display) << c.path;
  }
  EXPECT_EQ(UserKeypair::from_file((dir / "missing").string()).error().kind(), UserKeypairError::ReadFile);
}

TEST(UserKeypair, SignsAndSharesTheKey) {
  const auto a = *UserKeypair::generate();
  const auto b = *UserKeypair::generate();
  EXPECT_NE(pk_bytes(a), pk_bytes(b));
  const Bytes msg{9, 8, 7};
  const Bytes ctx(64, 'x');
  const auto sig = a.sign(msg, ctx);
  ASSERT_TRUE(sig);
  EXPECT_EQ(*a.sign(msg, ctx), *sig);
  EXPECT_TRUE(user_keypair::ed25519ph::verify(a.public_key(), msg, ctx, *sig));
  EXPECT_FALSE(user_keypair::ed25519ph::verify(b.public_key(), msg, ctx, *sig));
  EXPECT_TRUE(a.sign(msg, Bytes(255, 0)));
  // The context length has to fit in one byte, so 255 is the longest accepted and 256 is refused.
  EXPECT_FALSE(a.sign(msg, Bytes(256, 0)));
  // Copies share one key pair.
  const UserKeypair copy = a;
  // Compares addresses, not bytes: equal keys held in separate storage would fail here.
  EXPECT_EQ(&copy.public_key(), &a.public_key());
  // The text form names the public key only.
  EXPECT_EQ(a.debug(), "UserKeypair { public_key: " + core::base58::encode(a.public_key()) + " }");
}

TEST(UserKeypairError, Texts) {
  EXPECT_EQ(UserKeypairError::read_file("x").display(), "error reading file: x");
  EXPECT_EQ(UserKeypairError::read_file("x").debug(), "ReadFile(x)");
}

}  // namespace
