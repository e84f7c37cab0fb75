// The Noise transport cipher against an independent implementation of the same construction
// (libsodium's IETF ChaCha20-Poly1305): byte-identical messages both ways, nonces in order, and a
// message that fails authentication leaves nothing readable behind.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "p2p/noise.hpp"

namespace {

using p2p::noise::CipherState;
using p2p::noise::kTagSize;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> key() {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(0x80 + i);
  return k;
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + 7 * i);
  return out;
}

Bytes oracle_seal(std::uint64_t counter, const Bytes& ad, const Bytes& plaintext) {
  std::uint8_t nonce[12] = {};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  Bytes out(plaintext.size() + kTagSize);
  const auto k = key();
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plaintext.data(), plaintext.size(), ad.data(),
                                            ad.size(), nullptr, nonce, k.data());
  return out;
}

TEST(NoiseCipher, MessagesMatchAnIndependentImplementationBothWays) {
  ASSERT_GE(sodium_init(), 0);
  const auto k = key();
  struct Case {
    std::size_t ad, size;
  };
  const Case cases[] = {
      {0, 0}, {0, 1}, {32, 0}, {32, 48}, {0, 63}, {0, 64}, {0, 65}, {5, 1000}, {0, p2p::noise::kMaxPlaintext}};
  CipherState sealer(k), opener(k);
  std::uint64_t counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "ad " << c.ad << ", plaintext " << c.size << ", nonce " << counter);
    const Bytes ad = pattern(c.ad, 3), plaintext = pattern(c.size, static_cast<std::uint8_t>(c.size));
    const Bytes expected = oracle_seal(counter, ad, plaintext);

    Bytes sealed(plaintext.size() + kTagSize);
    ASSERT_TRUE(sealer.encrypt(ad, plaintext, sealed.data()));
    EXPECT_EQ(sealed, expected);

    // Opened in place, as the stream does with its receive buffer.
    Bytes buffer = expected;
    ASSERT_TRUE(opener.decrypt(ad, buffer, buffer.data()));
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), buffer.begin()));
    ++counter;
  }
}

TEST(NoiseCipher, AMessageThatFailsAuthenticationIsRefusedAndWiped) {
  ASSERT_GE(sodium_init(), 0);
  const Bytes plaintext = pattern(100, 9);
  struct Case {
    const char* what;
    std::size_t flip;    // byte whose low bit is flipped
    std::uint64_t skip;  // messages the opener has already opened
  };
  const Case cases[] = {{"body", 10, 0}, {"tag", 100 + 3, 0}, {"another nonce", std::size_t(-1), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes message = oracle_seal(0, {}, plaintext);
    if (c.flip != std::size_t(-1)) message[c.flip] ^= 1;
    CipherState opener(key());
    for (std::uint64_t i = 0; i < c.skip; ++i) {
      Bytes earlier = oracle_seal(i, {}, {});
      ASSERT_TRUE(opener.decrypt({}, earlier, earlier.data()));
    }
    Bytes out(plaintext.size(), 0xee);
    auto r = opener.decrypt({}, message, out.data());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().cause(), "Noise message failed authentication");
    EXPECT_EQ(out, Bytes(plaintext.size(), 0)) << "the unauthenticated body stays readable";
    // The refused message did not use up the nonce: the right message under it still opens.
    Bytes right = oracle_seal(c.skip, {}, plaintext);
    ASSERT_TRUE(opener.decrypt({}, right, out.data()));
    EXPECT_EQ(out, plaintext);
  }
}

TEST(NoiseCipher, ACopyContinuesFromTheSameNonceWithItsOwnContext) {
  CipherState a(key());
  Bytes first(kTagSize), second(kTagSize);
  ASSERT_TRUE(a.encrypt({}, {}, first.data()));
  CipherState b = a;
  Bytes from_a(kTagSize), from_b(kTagSize);
  ASSERT_TRUE(a.encrypt({}, {}, from_a.data()));
  ASSERT_TRUE(b.encrypt({}, {}, from_b.data()));
  EXPECT_EQ(from_a, from_b);
  EXPECT_EQ(from_a, oracle_seal(1, {}, {}));
  CipherState none;
  EXPECT_FALSE(none.encrypt({}, {}, second.data()));
}

// A message sealed straight from the pieces of a gathered write is the message sealed from their
// concatenation: pieces cut inside a 64-byte block, pieces of one byte, empty pieces, a message that
// starts and ends inside pieces, and one that is a whole piece. A range outside the pieces is refused.
TEST(NoiseCipher, AMessageSealedFromPiecesIsTheMessageOfTheirConcatenation) {
  ASSERT_GE(sodium_init(), 0);
  const auto k = key();
  struct Case {
    std::vector<std::size_t> pieces;
    std::size_t from, size;
  };
  const Case cases[] = {
      {{12, 65536, 12, 100}, 0, 65660},
      {{12, 65536, 12, 100}, 5, p2p::noise::kMaxPlaintext},
      {{1, 1, 1, 0, 1, 63, 65}, 0, 132},
      {{0, 0, 200, 0}, 10, 100},
      {{64, 64, 64}, 64, 64},
      {{30, 70}, 0, 0},
      {{1000}, 999, 1},
  };
  CipherState sealer(k);
  std::uint64_t counter = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pieces.size() << " pieces, bytes " << c.from << " + " << c.size);
    std::size_t total = 0;
    for (auto n : c.pieces) total += n;
    const Bytes whole = pattern(total, static_cast<std::uint8_t>(total));
    std::vector<p2p::Piece> pieces;
    std::size_t at = 0;
    for (auto n : c.pieces) {
      pieces.emplace_back(whole.data() + at, n);
      at += n;
    }
    const p2p::Gathered gathered(pieces);
    ASSERT_EQ(gathered.size(), total);
    const Bytes expected = oracle_seal(counter++, {},
                                       Bytes(whole.begin() + static_cast<std::ptrdiff_t>(c.from),
                                             whole.begin() + static_cast<std::ptrdiff_t>(c.from + c.size)));
    Bytes sealed(c.size + kTagSize);
    auto r = sealer.encrypt(gathered, c.from, c.size, sealed.data());
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(sealed, expected);
  }
  const Bytes some = pattern(10, 1);
  const p2p::Piece one[] = {some};
  Bytes out(64);
  const std::uint64_t before = sealer.nonce();
  EXPECT_FALSE(sealer.encrypt(p2p::Gathered(one), 5, 6, out.data()));
  EXPECT_FALSE(sealer.encrypt(p2p::Gathered(one), 11, 0, out.data()));
  EXPECT_EQ(sealer.nonce(), before) << "a refused message took a nonce";
}

}  // namespace
