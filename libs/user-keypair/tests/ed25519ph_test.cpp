#include <gtest/gtest.h>
#include <sodium.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/hex.hpp"
#include "ed25519_vartime.hpp"
#include "ed25519ph_sign.hpp"
#include "prehash.hpp"
#include "testkit/oracle.hpp"
#include "user_keypair/ed25519ph.hpp"

namespace {

namespace ph = user_keypair::ed25519ph;
using Bytes = std::vector<std::uint8_t>;

Bytes hex(const std::string& h) { return *core::from_hex(h); }
template <std::size_t N>
std::array<std::uint8_t, N> fixed(const std::string& h) {
  std::array<std::uint8_t, N> out{};
  const Bytes b = hex(h);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// RFC 8032, section 7.3 (Ed25519ph, empty context).
const auto kRfcSecret = fixed<32>("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
const auto kRfcPublic = fixed<32>("ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf");
const std::string kRfcSignature =
    "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae41"
    "31f85042463c2a355a2003d062adf5aaa10b8c61e636062aaad11c2a26083406";

// The context used by the system's authentication messages is 64 characters long.
const Bytes kContext = text(std::string(64, 'c'));

// The challenge k = SHA-512(dom2(1, ctx) || R || A || SHA-512(msg)) mod L, as RFC 8032 defines it
// for Ed25519ph, composed here from the hash and scalar primitives alone.
std::array<std::uint8_t, 32> challenge(const std::uint8_t* R, const std::uint8_t* A, const Bytes& msg,
                                       const Bytes& ctx) {
  std::uint8_t m[64];
  crypto_hash_sha512(m, msg.data(), msg.size());
  crypto_hash_sha512_state st;
  crypto_hash_sha512_init(&st);
  const std::string dom = "SigEd25519 no Ed25519 collisions";
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(dom.data()), dom.size());
  const unsigned char flags[2] = {1, static_cast<unsigned char>(ctx.size())};
  crypto_hash_sha512_update(&st, flags, 2);
  crypto_hash_sha512_update(&st, ctx.data(), ctx.size());
  crypto_hash_sha512_update(&st, R, 32);
  crypto_hash_sha512_update(&st, A, 32);
  crypto_hash_sha512_update(&st, m, 64);
  std::uint8_t wide[64];
  crypto_hash_sha512_final(&st, wide);
  std::array<std::uint8_t, 32> k{};
  crypto_core_ed25519_scalar_reduce(k.data(), wide);
  return k;
}

TEST(Ed25519ph, ReproducesTheRfcVector) {
  EXPECT_EQ(*ph::public_key_of(kRfcSecret), kRfcPublic);
  const auto sig = ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, hex("616263"), {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(core::to_hex(*sig), kRfcSignature);
  EXPECT_TRUE(ph::verify(kRfcPublic, hex("616263"), {}, *sig));
  // Deterministic.
  EXPECT_EQ(*ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, hex("616263"), {}), *sig);
}

TEST(Ed25519ph, ContextLength) {
  const Bytes ctx255(255, 7);
  const Bytes ctx256(256, 7);
  const auto ok = ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, text("m"), ctx255);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ph::verify(kRfcPublic, text("m"), ctx255, *ok));
  const auto too_long = ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, text("m"), ctx256);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(), "signature error: context longer than 255 bytes");
  Bytes padded = ctx255;
  padded.push_back(7);
  EXPECT_FALSE(ph::verify(kRfcPublic, text("m"), padded, *ok));
}

TEST(Ed25519ph, VerificationRefusals) {
  const Bytes msg = text("payload");
  const auto sig = *ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, msg, kContext);
  ASSERT_TRUE(ph::verify(kRfcPublic, msg, kContext, sig));

  // S + L: the same point equation, but S is not below the group order.
  auto malleated = sig;
  const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned v = malleated[32 + i] + order[i] + carry;
    malleated[32 + i] = static_cast<std::uint8_t>(v);
    carry = v >> 8;
  }
  EXPECT_FALSE(ph::verify(kRfcPublic, msg, kContext, malleated));

  // A small-order public key (the identity) and a non-canonical one (y = p, which encodes y = 0).
  const auto identity = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(ph::verify(identity, msg, kContext, sig));
  const auto non_canonical = fixed<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  EXPECT_FALSE(ph::verify(non_canonical, msg, kContext, sig));
  // A small-order R.
  auto small_r = sig;
  std::copy(identity.begin(), identity.end(), small_r.begin());
  EXPECT_FALSE(ph::verify(kRfcPublic, msg, kContext, small_r));

  // Another message, another context, a flipped bit, the empty context instead of one.
  EXPECT_FALSE(ph::verify(kRfcPublic, text("payloaD"), kContext, sig));
  EXPECT_FALSE(ph::verify(kRfcPublic, msg, text(std::string(64, 'd')), sig));
  EXPECT_FALSE(ph::verify(kRfcPublic, msg, {}, sig));
  auto flipped = sig;
  flipped[5] ^= 1;
  EXPECT_FALSE(ph::verify(kRfcPublic, msg, kContext, flipped));
}

// A signature made by the key's owner with a chosen R and r (S = r + k·a, so that [S]B = [r]B + [k]A
// holds): what only strict checks of R refuse.
std::array<std::uint8_t, 64> owner_signature(const std::array<std::uint8_t, 32>& R, const std::uint8_t r[32],
                                             const Bytes& msg, const Bytes& ctx) {
  std::uint8_t h[64];
  crypto_hash_sha512(h, kRfcSecret.data(), 32);
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  std::uint8_t wide[64] = {};
  std::copy(h, h + 32, wide);
  std::uint8_t a[32];
  crypto_core_ed25519_scalar_reduce(a, wide);
  const auto k = challenge(R.data(), kRfcPublic.data(), msg, ctx);
  std::uint8_t ka[32];
  crypto_core_ed25519_scalar_mul(ka, k.data(), a);
  std::array<std::uint8_t, 64> sig{};
  std::copy(R.begin(), R.end(), sig.begin());
  crypto_core_ed25519_scalar_add(sig.data() + 32, r, ka);
  return sig;
}

// R is checked without a multiplication of its own: it must be the encoding of [S]B - [k]A, so an
// R with a small-order part, or the identity, is refused even where the cofactor-free equation
// would let a key's owner make one; the key is refused as a key.
TEST(Ed25519ph, AnROutsideThePrimeOrderSubgroupIsRefused) {
  ASSERT_GE(sodium_init(), 0);
  const Bytes msg = text("payload");
  std::uint8_t r[32] = {7};
  std::array<std::uint8_t, 32> rb{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(rb.data(), r), 0);
  // The honest form of the same signature verifies: the construction is right.
  EXPECT_EQ(ph::check(kRfcPublic, msg, kContext, owner_signature(rb, r, msg, kContext)), ph::Verdict::Valid);
  // [r]B plus the point of order 2: [S]B = R + [k]A fails by that point.
  const auto order_two = fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::array<std::uint8_t, 32> mixed{};
  ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), rb.data(), order_two.data()), 0);
  EXPECT_EQ(ph::check(kRfcPublic, msg, kContext, owner_signature(mixed, r, msg, kContext)), ph::Verdict::BadSignature);
  // R the identity with r = 0: [S]B = [k]A holds, and the identity is refused.
  const auto identity = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
  const std::uint8_t zero[32] = {};
  EXPECT_EQ(ph::check(kRfcPublic, msg, kContext, owner_signature(identity, zero, msg, kContext)),
            ph::Verdict::BadSignature);
  // A small-order or non-canonical key is a bad key, whatever the signature.
  const auto sig = *ph::detail::sign_with_public_key(kRfcSecret, kRfcPublic, msg, kContext);
  EXPECT_EQ(ph::check(identity, msg, kContext, sig), ph::Verdict::BadKey);
  EXPECT_EQ(ph::check(order_two, msg, kContext, sig), ph::Verdict::BadKey);
  EXPECT_EQ(ph::check(kRfcPublic, msg, kContext, sig), ph::Verdict::Valid);
}

TEST(Ed25519ph, InteroperatesWithAnIndependentImplementation) {
  TESTKIT_REQUIRE_NODE_TOOLS();
  const std::vector<std::string> secrets{
      "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
      "0000000000000000000000000000000000000000000000000000000000000000",
      "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
      "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
  };
  const std::vector<Bytes> messages{{}, text("abc"), Bytes(1000, 0x5a), hex("00ff00ff")};
  const std::vector<Bytes> contexts{kContext, {}, Bytes(255, 1)};

  nlohmann::json job{{"verify", nlohmann::json::array()}, {"sign", nlohmann::json::array()}};
  std::vector<std::string> ours;
  for (const auto& sk : secrets) {
    const auto secret = fixed<32>(sk);
    const auto pk = *ph::public_key_of(secret);
    for (const auto& m : messages) {
      for (const auto& c : contexts) {
        const auto sig = ph::detail::sign_with_public_key(secret, pk, m, c);
        ASSERT_TRUE(sig);
        ours.push_back(core::to_hex(*sig));
        job["verify"].push_back({{"pk", core::to_hex(pk)},
                                 {"msg", core::to_hex(m)},
                                 {"ctx", core::to_hex(c)},
                                 {"sig", core::to_hex(*sig)}});
        job["sign"].push_back({{"sk", sk}, {"msg", core::to_hex(m)}, {"ctx", core::to_hex(c)}});
      }
    }
  }
  const auto out = testkit::run("node tests/oracles/keypair_ed25519ph.mjs", job.dump());
  ASSERT_TRUE(out) << "oracle failed";
  const auto answer = nlohmann::json::parse(*out);
  ASSERT_EQ(answer["verified"].size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_TRUE(answer["verified"][i].get<bool>()) << "ours rejected by the oracle: " << i;
    const auto& theirs = answer["signatures"][i];
    const auto& item = job["sign"][i];
    EXPECT_EQ(theirs["sig"].get<std::string>(), ours[i]) << i;
    EXPECT_TRUE(ph::verify(fixed<32>(theirs["pk"].get<std::string>()), hex(item["msg"].get<std::string>()),
                           hex(item["ctx"].get<std::string>()), fixed<64>(theirs["sig"].get<std::string>())))
        << "oracle's signature rejected: " << i;
  }
}

}  // namespace

namespace differential {

// The strict check composed of libsodium's constant-time primitives alone, as it was written before
// the variable-time multiplication: key check and [k]A in one multiplication, [S]B, their difference.
ph::Verdict composed_check(std::span<const std::uint8_t, 32> pk, const Bytes& msg, const Bytes& ctx,
                           std::span<const std::uint8_t, 64> sig) {
  const auto k = challenge(sig.data(), pk.data(), msg, ctx);
  std::uint8_t ka[32], sb[32], r[32];
  if (crypto_scalarmult_ed25519_noclamp(ka, k.data(), pk.data()) != 0) return ph::Verdict::BadKey;
  const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  bool below = false;
  for (int i = 31; i >= 0; --i) {
    if (sig[32 + i] != order[i]) {
      below = sig[32 + i] < order[i];
      break;
    }
  }
  if (!below) return ph::Verdict::BadSignature;
  if (crypto_scalarmult_ed25519_base_noclamp(sb, sig.data() + 32) != 0) return ph::Verdict::BadSignature;
  if (crypto_core_ed25519_sub(r, sb, ka) != 0) return ph::Verdict::BadSignature;
  const auto identity = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
  if (std::equal(r, r + 32, identity.begin())) return ph::Verdict::BadSignature;
  return std::equal(r, r + 32, sig.begin()) ? ph::Verdict::Valid : ph::Verdict::BadSignature;
}

std::array<std::uint8_t, 32> plus(const std::array<std::uint8_t, 32>& p, const std::array<std::uint8_t, 32>& q) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(crypto_core_ed25519_add(out.data(), p.data(), q.data()), 0);
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  randombytes_buf(out.data(), N);
  return out;
}

}  // namespace differential

// The pre-hash is SHA-512 of every byte: libsodium's digest is the oracle, at the lengths where
// SHA-512's padding changes (one block holds 111 bytes with the length; 128-byte blocks) and for
// a message of megabytes (as the particles of a blob are). Each signature made over it verifies
// under the constant-time composition, which hashes with libsodium too.
TEST(Ed25519ph, ThePreHashIsSha512OfEveryByteAtEveryLength) {
  const auto secret = fixed<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const auto pk = *ph::public_key_of(secret);
  for (const std::size_t length :
       {0, 1, 63, 64, 110, 111, 112, 113, 127, 128, 129, 239, 240, 241, 255, 256, 257, 4096, (1 << 20) + 3}) {
    Bytes message(length);
    for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i * 131 + length);
    std::array<std::uint8_t, 64> expected{};
    crypto_hash_sha512(expected.data(), message.data(), message.size());
    std::array<std::uint8_t, 64> digest{};
    ph::detail::prehash(message, digest);
    EXPECT_EQ(digest, expected) << length;
    const auto sig = ph::detail::sign_with_public_key(secret, pk, message, kContext);
    ASSERT_TRUE(sig) << length;
    EXPECT_EQ(differential::composed_check(pk, message, kContext, *sig), ph::Verdict::Valid) << length;
    // A change of the last byte is a change of the digest.
    if (length > 0) {
      message.back() ^= 1;
      EXPECT_EQ(differential::composed_check(pk, message, kContext, *sig), ph::Verdict::BadSignature) << length;
    }
  }
}

// The variable-time verification accepts and refuses exactly what the constant-time composition
// does: keys and R with each small-order part, non-canonical and random encodings, S at and around
// its bounds, random points and bytes, over thousands of cases. Each kind of case is a row.
TEST(Ed25519ph, VerdictsAgreeWithTheConstantTimeComposition) {
  using namespace differential;
  ASSERT_GE(sodium_init(), 0);
  // The points of small order (orders 1, 2, 4, 4, 8, 8, 8, 8) and encodings just at and past p.
  const std::vector<std::array<std::uint8_t, 32>> torsion{
      fixed<32>("0100000000000000000000000000000000000000000000000000000000000000"),
      fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      fixed<32>("0000000000000000000000000000000000000000000000000000000000000000"),
      fixed<32>("0000000000000000000000000000000000000000000000000000000000000080"),
      fixed<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
      fixed<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"),
      fixed<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
      fixed<32>("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"),
  };
  const std::vector<std::array<std::uint8_t, 32>> odd_encodings{
      fixed<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      fixed<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      fixed<32>("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      fixed<32>("0100000000000000000000000000000000000000000000000000000000000080"),
      fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
  };
  const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  struct Case {
    std::array<std::uint8_t, 32> pk;
    Bytes msg;
    std::array<std::uint8_t, 64> sig;
  };
  // Each row makes one case from a fresh key pair, its honest signature and a counter.
  using Make = std::function<Case(const std::array<std::uint8_t, 32>&, const Case&, std::size_t)>;
  const std::vector<std::pair<std::string, Make>> rows{
      {"honest", [](auto&, const Case& c, std::size_t) { return c; }},
      {"key plus a small-order point",
       [&](auto&, Case c, std::size_t i) {
         c.pk = plus(c.pk, torsion[i % torsion.size()]);
         return c;
       }},
      {"R plus a small-order point",
       [&](auto&, Case c, std::size_t i) {
         std::array<std::uint8_t, 32> r{};
         std::copy(c.sig.begin(), c.sig.begin() + 32, r.begin());
         r = plus(r, torsion[i % torsion.size()]);
         std::copy(r.begin(), r.end(), c.sig.begin());
         return c;
       }},
      {"small-order or odd key",
       [&](auto&, Case c, std::size_t i) {
         c.pk = i % 2 ? torsion[i / 2 % torsion.size()] : odd_encodings[i / 2 % odd_encodings.size()];
         return c;
       }},
      {"small-order or odd R",
       [&](auto&, Case c, std::size_t i) {
         const auto& r = i % 2 ? torsion[i / 2 % torsion.size()] : odd_encodings[i / 2 % odd_encodings.size()];
         std::copy(r.begin(), r.end(), c.sig.begin());
         return c;
       }},
      {"random key bytes",
       [](auto&, Case c, std::size_t) {
         c.pk = random_bytes<32>();
         return c;
       }},
      {"random R bytes",
       [](auto&, Case c, std::size_t) {
         const auto r = random_bytes<32>();
         std::copy(r.begin(), r.end(), c.sig.begin());
         return c;
       }},
      {"random point as R",
       [](auto&, Case c, std::size_t) {
         std::array<std::uint8_t, 32> r{};
         crypto_core_ed25519_random(r.data());
         std::copy(r.begin(), r.end(), c.sig.begin());
         return c;
       }},
      {"random S below L",
       [](auto&, Case c, std::size_t) {
         crypto_core_ed25519_scalar_random(c.sig.data() + 32);
         return c;
       }},
      {"S of 0, L - 1, L, L + 1, 2^255 - 1",
       [&](auto&, Case c, std::size_t i) {
         std::array<std::uint8_t, 32> s{};
         switch (i % 5) {
           case 0:
             break;
           case 1:
             s = order, s[0] -= 1;
             break;
           case 2:
             s = order;
             break;
           case 3:
             s = order, s[0] += 1;
             break;
           default:
             s.fill(0xff), s[31] = 0x7f;
         }
         std::copy(s.begin(), s.end(), c.sig.begin() + 32);
         return c;
       }},
      {"another message",
       [](auto&, Case c, std::size_t i) {
         c.msg.push_back(static_cast<std::uint8_t>(i));
         return c;
       }},
      {"a flipped bit",
       [](auto&, Case c, std::size_t i) {
         c.sig[i % 64] ^= static_cast<std::uint8_t>(1u << (i % 8));
         return c;
       }},
  };
  constexpr std::size_t kPerRow = 200;
  for (const auto& [name, make] : rows) {
    std::size_t valid = 0;
    for (std::size_t i = 0; i < kPerRow; ++i) {
      const auto secret = random_bytes<32>();
      const auto pk = *ph::public_key_of(secret);
      Case honest{pk, text("announcement " + std::to_string(i)), {}};
      honest.sig = *ph::detail::sign_with_public_key(secret, pk, honest.msg, kContext);
      const Case c = make(secret, honest, i);
      const auto expected = composed_check(c.pk, c.msg, kContext, c.sig);
      ASSERT_EQ(ph::check(c.pk, c.msg, kContext, c.sig), expected)
          << name << " #" << i << ": pk " << core::to_hex(c.pk) << " sig " << core::to_hex(c.sig);
      valid += expected == ph::Verdict::Valid;
    }
    if (name == "honest") {
      EXPECT_EQ(valid, kPerRow);
    }
  }
}

// One key checked once per thread signs many messages: the remembered key gives the same verdicts,
// also when other keys pushed it out of the table in between.
TEST(Ed25519ph, RememberedKeysGiveTheSameVerdicts) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<std::array<std::uint8_t, 32>> secrets;
  for (int i = 0; i < 20; ++i) secrets.push_back(differential::random_bytes<32>());
  for (int round = 0; round < 3; ++round) {
    for (const auto& secret : secrets) {
      const auto pk = *ph::public_key_of(secret);
      const Bytes msg = text("round " + std::to_string(round));
      auto sig = *ph::detail::sign_with_public_key(secret, pk, msg, kContext);
      EXPECT_EQ(ph::check(pk, msg, kContext, sig), ph::Verdict::Valid);
      sig[40] ^= 4;
      EXPECT_EQ(ph::check(pk, msg, kContext, sig), ph::Verdict::BadSignature);
      auto other = pk;
      other[3] ^= 1;  // most often no point at all, sometimes another key
      EXPECT_EQ(ph::check(other, msg, kContext, sig), differential::composed_check(other, msg, kContext, sig));
    }
  }
}

// A batch gives every signature the verdict of the constant-time composition, whatever stands
// beside it: valid ones, corrupted signatures, wrong keys, S + L, small-order and non-canonical R,
// R with a small-order part, bad keys, a context too long, repeats of one signature (valid or not),
// and more keys than a thread remembers, in batches of every size from one to all of them.
TEST(Ed25519ph, BatchVerdictsAreEachSignaturesOwn) {
  using namespace differential;
  ASSERT_GE(sodium_init(), 0);
  const auto order = fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  const auto identity = fixed<32>("0100000000000000000000000000000000000000000000000000000000000000");
  const auto order_two = fixed<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  const auto order_eight = fixed<32>("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  const auto past_p = fixed<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  struct Case {
    std::array<std::uint8_t, 32> pk;
    Bytes msg;
    Bytes ctx;
    std::array<std::uint8_t, 64> sig;
  };
  const auto set_r = [](Case c, const std::array<std::uint8_t, 32>& r) {
    std::copy(r.begin(), r.end(), c.sig.begin());
    return c;
  };
  const auto r_of = [](const Case& c) {
    std::array<std::uint8_t, 32> r{};
    std::copy(c.sig.begin(), c.sig.begin() + 32, r.begin());
    return r;
  };
  // Each kind makes one case from an honest one and a counter.
  const std::vector<std::pair<std::string, std::function<Case(Case, std::size_t)>>> kinds{
      {"valid", [](Case c, std::size_t) { return c; }},
      {"corrupted signature",
       [](Case c, std::size_t i) {
         c.sig[i % 64] ^= static_cast<std::uint8_t>(1u << (i % 8));
         return c;
       }},
      {"another key",
       [](Case c, std::size_t) {
         c.pk = *ph::public_key_of(random_bytes<32>());
         return c;
       }},
      {"S + L",
       [&](Case c, std::size_t) {
         unsigned carry = 0;
         for (int b = 0; b < 32; ++b) {
           const unsigned v = c.sig[32 + b] + order[b] + carry;
           c.sig[32 + b] = static_cast<std::uint8_t>(v);
           carry = v >> 8;
         }
         return c;
       }},
      {"small-order R", [&](Case c, std::size_t i) { return set_r(c, i % 2 ? identity : order_eight); }},
      {"R plus a small-order point",
       [&](Case c, std::size_t i) { return set_r(c, plus(r_of(c), i % 2 ? order_two : order_eight)); }},
      {"non-canonical R", [&](Case c, std::size_t) { return set_r(c, past_p); }},
      {"small-order key",
       [&](Case c, std::size_t i) {
         c.pk = i % 2 ? order_two : identity;
         return c;
       }},
      {"key plus a small-order point",
       [&](Case c, std::size_t) {
         c.pk = plus(c.pk, order_eight);
         return c;
       }},
      {"context too long",
       [](Case c, std::size_t) {
         c.ctx.assign(256, 'c');
         return c;
       }},
  };
  // Twelve signers (more than a thread remembers), each case from one of them in turn.
  std::vector<std::array<std::uint8_t, 32>> secrets;
  for (int i = 0; i < 12; ++i) secrets.push_back(random_bytes<32>());
  std::vector<Case> cases;
  std::vector<std::string> names;
  for (std::size_t round = 0; round < 6; ++round) {
    for (const auto& [name, make] : kinds) {
      const auto& secret = secrets[cases.size() % secrets.size()];
      const auto pk = *ph::public_key_of(secret);
      Case honest{pk, text("announcement " + std::to_string(cases.size())), kContext, {}};
      honest.sig = *ph::detail::sign_with_public_key(secret, pk, honest.msg, kContext);
      cases.push_back(make(honest, round));
      names.push_back(name);
      // Every third case comes twice in a row; a valid one comes again with its signature over
      // another message and under another key.
      if (cases.size() % 3 == 0) cases.push_back(cases.back()), names.push_back(name + " (repeated)");
      if (name == "valid") {
        Case moved = honest;
        moved.msg.push_back('!');
        cases.push_back(moved), names.push_back("the signature of a valid one over another message");
        moved = honest;
        moved.pk = *ph::public_key_of(secrets[(cases.size() + 1) % secrets.size()]);
        cases.push_back(moved), names.push_back("the signature of a valid one under another key");
      }
    }
    if (round % 2 == 1) cases.push_back(cases[round]), names.push_back(names[round] + " (repeated later)");
  }
  std::vector<ph::Verdict> expected;
  std::size_t valid = 0;
  for (const auto& c : cases) {
    expected.push_back(composed_check(c.pk, c.msg, c.ctx, c.sig));
    valid += expected.back() == ph::Verdict::Valid;
  }
  ASSERT_GE(valid, 6u);
  ASSERT_LT(valid, cases.size());
  std::vector<ph::Signed> all;
  for (const auto& c : cases) all.push_back(ph::Signed{c.pk, c.msg, c.ctx, c.sig});
  for (std::size_t size :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{9}, std::size_t{40}, all.size()}) {
    for (std::size_t at = 0; at < all.size(); at += size) {
      const std::size_t n = std::min(size, all.size() - at);
      std::vector<ph::Verdict> verdicts(n, ph::Verdict::Valid);
      ph::check_all(std::span(all).subspan(at, n), verdicts);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(verdicts[i], expected[at + i]) << names[at + i] << " #" << at + i << " in a batch of " << n;
    }
  }
  // The empty batch.
  ph::check_all({}, {});
}

// [s]B - [k]A agrees with libsodium's constant-time point arithmetic for scalars that sit on and
// around the boundaries of their 32-bit parts (each part has a table of its own), at the top of
// their range, and at random, under several keys.
TEST(Ed25519ph, DoubleScalarMultiplicationAgreesWithTheConstantTimeOne) {
  namespace detail = user_keypair::ed25519ph::detail;
  ASSERT_GE(sodium_init(), 0);
  using Scalar = std::array<std::uint8_t, 32>;
  // 2^n + delta, for delta in {-1, 0, 1}.
  const auto power = [](int n, int delta) {
    Scalar s{};
    s[n / 8] = static_cast<std::uint8_t>(1u << (n % 8));
    if (delta > 0) s[0] |= 1;  // n > 0 here
    if (delta < 0) {
      for (int i = 0; i < n / 8; ++i) s[i] = 0xff;
      s[n / 8] = static_cast<std::uint8_t>((1u << (n % 8)) - 1);
    }
    return s;
  };
  std::vector<Scalar> scalars{Scalar{}, fixed<32>("01"),
                              fixed<32>("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")};
  scalars.back()[0] -= 1;  // L - 1
  for (int boundary = 32; boundary < 256; boundary += 32)
    for (int n : {boundary - 1, boundary, boundary + 1})
      for (int delta : {-1, 0, 1}) scalars.push_back(power(n, delta));
  for (int delta : {-1, 0, 1}) scalars.push_back(power(252, delta));
  Scalar top{};
  top.fill(0xff), top[31] = 0x1f;  // 2^253 - 1
  scalars.push_back(top);
  Scalar alternating{};
  alternating.fill(0x55), alternating[31] = 0x15;  // digits of every sign in every part
  scalars.push_back(alternating);
  for (int i = 0; i < 8; ++i) {
    Scalar r{};
    crypto_core_ed25519_scalar_random(r.data());
    scalars.push_back(r);
  }
  const Scalar identity = fixed<32>("01");
  // [n]P by libsodium, the identity included (which its multiplications refuse to return).
  const auto times = [&](const Scalar& n, const Scalar* point) {
    Scalar out{};
    const int rc = point ? crypto_scalarmult_ed25519_noclamp(out.data(), n.data(), point->data())
                         : crypto_scalarmult_ed25519_base_noclamp(out.data(), n.data());
    return rc == 0 ? out : identity;
  };
  for (int key = 0; key < 3; ++key) {
    const auto pk = *ph::public_key_of(differential::random_bytes<32>());
    const auto* checked = detail::checked_key(pk);
    ASSERT_NE(checked, nullptr);
    for (const auto& s : scalars) {
      for (const auto& k : scalars) {
        Scalar expected{};
        ASSERT_EQ(crypto_core_ed25519_sub(expected.data(), times(s, nullptr).data(), times(k, &pk).data()), 0);
        checked = detail::checked_key(pk);  // still the same key's tables
        EXPECT_EQ(core::to_hex(detail::base_minus_key(s.data(), k.data(), *checked)), core::to_hex(expected))
            << "s " << core::to_hex(s) << " k " << core::to_hex(k);
      }
    }
  }
}
