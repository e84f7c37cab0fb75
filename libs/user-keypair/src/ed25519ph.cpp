#include "user_keypair/ed25519ph.hpp"

#include "ed25519_vartime.hpp"
#include "ed25519ph_sign.hpp"
#include "prehash.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace user_keypair::ed25519ph {

namespace {

constexpr char kDomPrefix[] = "SigEd25519 no Ed25519 collisions";

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kOrder{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                              0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

bool below_order(const std::uint8_t* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

// Starts SHA-512 over dom2(1, context).
void start_with_dom2(crypto_hash_sha512_state& st, std::span<const std::uint8_t> context) {
  crypto_hash_sha512_init(&st);
  crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(kDomPrefix), sizeof(kDomPrefix) - 1);
  const unsigned char flags[2] = {1, static_cast<unsigned char>(context.size())};
  crypto_hash_sha512_update(&st, flags, 2);
  crypto_hash_sha512_update(&st, context.data(), context.size());
}

// SHA-512(dom2 || a || b || ph) reduced modulo L.
void hash_to_scalar(std::uint8_t out[32], std::span<const std::uint8_t> context, const std::uint8_t* a,
                    const std::uint8_t* b, const std::uint8_t ph[64]) {
  crypto_hash_sha512_state st;
  start_with_dom2(st, context);
  crypto_hash_sha512_update(&st, a, 32);
  if (b) crypto_hash_sha512_update(&st, b, 32);
  crypto_hash_sha512_update(&st, ph, 64);
  std::uint8_t wide[64];
  crypto_hash_sha512_final(&st, wide);
  crypto_core_ed25519_scalar_reduce(out, wide);
  sodium_memzero(wide, sizeof wide);
  sodium_memzero(&st, sizeof st);
}

bool ready() { return sodium_init() >= 0; }

SignatureError not_initialised() { return SignatureError{"the crypto library could not be initialised"}; }

}  // namespace

std::expected<PublicKey, SignatureError> public_key_of(std::span<const std::uint8_t, 32> secret_key) {
  if (!ready()) return std::unexpected(not_initialised());
  PublicKey pk{};
  std::uint8_t expanded[crypto_sign_SECRETKEYBYTES];
  const bool ok = crypto_sign_seed_keypair(pk.data(), expanded, secret_key.data()) == 0;
  sodium_memzero(expanded, sizeof expanded);
  if (!ok) return std::unexpected(SignatureError{"key derivation failed"});
  return pk;
}

namespace detail {

std::expected<Signature, SignatureError> sign_with_public_key(std::span<const std::uint8_t, 32> secret_key,
                                                              std::span<const std::uint8_t, 32> public_key,
                                                              std::span<const std::uint8_t> message,
                                                              std::span<const std::uint8_t> context) {
  if (context.size() > max_context_size) return std::unexpected(SignatureError{"context longer than 255 bytes"});
  if (!ready()) return std::unexpected(not_initialised());

  std::uint8_t ph[64];
  prehash(message, std::span<std::uint8_t, 64>(ph));

  // Expanded secret: clamped scalar s (reduced modulo L) and the nonce prefix.
  std::uint8_t h[64];
  crypto_hash_sha512(h, secret_key.data(), 32);
  h[0] &= 248;
  h[31] &= 127;
  h[31] |= 64;
  std::uint8_t wide[64] = {};
  std::memcpy(wide, h, 32);
  std::uint8_t s[32];
  crypto_core_ed25519_scalar_reduce(s, wide);

  std::uint8_t r[32];
  hash_to_scalar(r, context, h + 32, nullptr, ph);

  Signature sig{};
  std::uint8_t k[32];
  std::uint8_t ks[32];
  bool ok = crypto_scalarmult_ed25519_base_noclamp(sig.data(), r) == 0;
  if (ok) {
    hash_to_scalar(k, context, sig.data(), public_key.data(), ph);
    crypto_core_ed25519_scalar_mul(ks, k, s);
    crypto_core_ed25519_scalar_add(sig.data() + 32, r, ks);
  }
  sodium_memzero(h, sizeof h);
  sodium_memzero(wide, sizeof wide);
  sodium_memzero(s, sizeof s);
  sodium_memzero(r, sizeof r);
  sodium_memzero(ks, sizeof ks);
  if (!ok) return std::unexpected(SignatureError{"degenerate nonce"});
  return sig;
}

}  // namespace detail

namespace {

constexpr std::uint8_t kIdentity[32] = {1};

// What the check needs once its inputs are found well-formed: S and k for the multiplication by
// the key, or the verdict already reached.
struct Prepared {
  std::optional<Verdict> verdict;
  std::uint8_t k[32];
  const detail::CheckedKey* key = nullptr;
};

Prepared prepare(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t> context, std::span<const std::uint8_t, 64> signature) {
  Prepared out;
  if (context.size() > max_context_size || !ready()) {
    out.verdict = Verdict::BadSignature;
    return out;
  }
  const std::uint8_t* R = signature.data();
  const std::uint8_t* S = signature.data() + 32;
  std::uint8_t ph[64];
  crypto_hash_sha512(ph, message.data(), message.size());
  hash_to_scalar(out.k, context, R, public_key.data(), ph);
  // The key's one check: the canonical encoding of a point of the prime-order subgroup other than
  // the identity (small orders refused). A zero k (no multiple of the key at all) counts against
  // the key, as a multiplication by it would.
  out.key = detail::checked_key(public_key);
  if (out.key == nullptr || sodium_is_zero(out.k, 32)) {
    out.verdict = Verdict::BadKey;
  } else if (!below_order(S) || sodium_is_zero(S, 32)) {
    out.verdict = Verdict::BadSignature;
  }
  return out;
}

// R must be the encoding of [S]B - [k]A. That point is computed and encoded canonically, and lies
// in the prime-order subgroup with B and A, so equal bytes also refuse a non-canonical R and one
// outside that subgroup; of the small-order points only the identity lies in it, refused apart.
Verdict compare(const std::array<std::uint8_t, 32>& expected_r, const std::uint8_t* R) {
  if (std::memcmp(expected_r.data(), kIdentity, 32) == 0) return Verdict::BadSignature;
  return std::memcmp(expected_r.data(), R, 32) == 0 ? Verdict::Valid : Verdict::BadSignature;
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool same_signed(const Signed& a, const Signed& b) {
  return same_bytes(a.signature, b.signature) && same_bytes(a.public_key, b.public_key) &&
         same_bytes(a.context, b.context) && same_bytes(a.message, b.message);
}

}  // namespace

Verdict check(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
              std::span<const std::uint8_t> context, std::span<const std::uint8_t, 64> signature) {
  const Prepared prepared = prepare(public_key, message, context, signature);
  if (prepared.verdict) return *prepared.verdict;
  // Every input is public: the multiplication may take variable time.
  return compare(detail::base_minus_key(signature.data() + 32, prepared.k, *prepared.key), signature.data());
}

void check_all(std::span<const Signed> batch, std::span<Verdict> verdicts) {
  // Each multiplication runs as soon as its key is checked: a key's tables stay this thread's only
  // until its next key check. Only the encodings wait, to share one inversion.
  std::vector<std::size_t> multiplied;  // the signatures whose points are in `points`, in order
  std::vector<detail::ProjectivePoint> points;
  std::vector<std::size_t> repeats;  // signatures equal to an earlier one, whose verdict they take
  std::vector<std::size_t> earlier(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Signed& item = batch[i];
    std::size_t first = i;
    for (std::size_t j = 0; j < i && first == i; ++j)
      if (same_signed(batch[j], item)) first = j;
    if (first != i) {
      earlier[i] = first;
      repeats.push_back(i);
      continue;
    }
    const Prepared prepared = prepare(item.public_key, item.message, item.context, item.signature);
    if (prepared.verdict) {
      verdicts[i] = *prepared.verdict;
      continue;
    }
    multiplied.push_back(i);
    points.push_back(detail::base_minus_key_point(item.signature.data() + 32, prepared.k, *prepared.key));
  }
  std::vector<std::array<std::uint8_t, 32>> encoded(points.size());
  detail::encode_all(points, encoded);
  for (std::size_t n = 0; n < multiplied.size(); ++n)
    verdicts[multiplied[n]] = compare(encoded[n], batch[multiplied[n]].signature.data());
  for (const std::size_t i : repeats) verdicts[i] = verdicts[earlier[i]];
}

bool verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
            std::span<const std::uint8_t> context, std::span<const std::uint8_t, 64> signature) {
  return check(public_key, message, context, signature) == Verdict::Valid;
}

}  // namespace user_keypair::ed25519ph
