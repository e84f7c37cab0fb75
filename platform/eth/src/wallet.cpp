/*
 * Holds a secp256k1 key with its address, signs digests and messages with it, and recovers the
 * signer's address from a signature. The from_hex factory goes through from_bytes, which validates
 * the key before a Wallet is made. Message signing hashes with a prefix and then uses sign_hash,
 * and the calls into libsecp256k1 share one context. Signatures carry v either as a raw recovery
 * id or with 27 added, and recovery_id accepts both.
 */
#include "eth/wallet.hpp"

#include <mutex>
#include <string>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "core/hex.hpp"
#include "eth/keccak.hpp"

namespace eth {

namespace {

// One context for the process, randomised once against side channels; afterwards it is only read,
// which libsecp256k1 allows from any number of threads.
const secp256k1_context* context() {
  // A function-local static is initialised exactly once even if several threads arrive together,
  // so the randomisation is finished before the context is first used.
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    unsigned char seed[32];
    // Randomisation only hardens against side channels; signing is correct without it.
    if (RAND_bytes(seed, sizeof seed) == 1 && !secp256k1_context_randomize(c, seed)) {
      seed[0] = 0;
    }
    core::secure_wipe(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

// The key must hold 32 bytes, since the library reads that many from the pointer; from_bytes
// checks this first.
std::optional<Address> address_of(std::span<const std::uint8_t> key) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(context(), &pub, key.data())) return std::nullopt;
  unsigned char serialized[65];
  std::size_t len = sizeof serialized;
  secp256k1_ec_pubkey_serialize(context(), serialized, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is a tag byte followed by 32 bytes each of X and Y. Ethereum addresses
  // are derived from the 64 coordinate bytes alone, hence the offset of 1.
  return Address::from_public_key(std::span<const std::uint8_t, 64>(serialized + 1, 64));
}

}  // namespace

// Maps both conventions to 0 or 1, so 28 gives 1. An EIP-155 value such as 37 is refused, as the
// chain id would have to be taken out first.
std::optional<int> Signature::recovery_id() const {
  if (v == 0 || v == 1) return static_cast<int>(v);
  if (v == 27 || v == 28) return static_cast<int>(v - 27);
  return std::nullopt;
}

// The layout is r, s, then v, with r and s padded to 32 bytes so that v is at index 64. It writes
// v as stored, without converting between the two conventions.
Bytes Signature::to_bytes() const {
  const H256 rb = to_be_bytes(r);
  const H256 sb = to_be_bytes(s);
  Bytes out(65);
  std::copy(rb.begin(), rb.end(), out.begin());
  std::copy(sb.begin(), sb.end(), out.begin() + 32);
  out[64] = static_cast<std::uint8_t>(v);
  return out;
}

std::string Signature::debug() const {
  return fmt::format("Signature {{ r: {}, s: {}, v: {} }}", to_quantity(r), to_quantity(s), v);
}

std::expected<Wallet, ParseError> Wallet::from_hex(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.size() != 64) return std::unexpected(ParseError("invalid private key", "expected 64 hexadecimal digits"));
  auto bytes = core::from_hex(text);
  if (!bytes) return std::unexpected(ParseError("invalid private key", "not hexadecimal"));
  // The secret has to reach key before the plain decoded buffer is wiped, or the wallet would be
  // built from wiped bytes.
  core::SecretBytes key(*bytes);
  core::secure_wipe(bytes->data(), bytes->size());
  return from_bytes(key.span());
}

std::expected<Wallet, ParseError> Wallet::from_bytes(std::span<const std::uint8_t> key) {
  if (key.size() != 32) return std::unexpected(ParseError("invalid private key", "expected 32 bytes"));
  // Refuses zero and values not below the curve order, for which no public key exists.
  if (!secp256k1_ec_seckey_verify(context(), key.data())) {
    return std::unexpected(ParseError("invalid private key", "not a valid secp256k1 secret key"));
  }
  auto address = address_of(key);
  if (!address) return std::unexpected(ParseError("invalid private key", "no public key"));
  return Wallet(core::SecretBytes(key), *address);
}

// Works on a copy that includes the key, so the wallet it is called on keeps its own chain id.
Wallet Wallet::with_chain_id(std::uint64_t chain_id) const {
  Wallet out = *this;
  out.chain_id_ = chain_id;
  return out;
}

std::expected<Signature, SignError> Wallet::sign_hash(const H256& digest) const {
  secp256k1_ecdsa_recoverable_signature sig;
  // The two null arguments select the library's default nonce function, which is deterministic
  // (RFC 6979), so the same key and digest give the same signature.
  if (!secp256k1_ecdsa_sign_recoverable(context(), &sig, digest.data(), key_.data(), nullptr, nullptr)) {
    return std::unexpected(SignError("libsecp256k1 could not sign"));
  }
  unsigned char compact[64];
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(context(), compact, &recid, &sig);
  Signature out;
  // Dereferencing is valid because from_be_bytes refuses only inputs longer than 32 bytes.
  out.r = *from_be_bytes(std::span<const std::uint8_t>(compact, 32));
  out.s = *from_be_bytes(std::span<const std::uint8_t>(compact + 32, 32));
  out.v = static_cast<std::uint64_t>(recid);
  return out;
}

std::expected<Signature, SignError> Wallet::sign_message(std::span<const std::uint8_t> message) const {
  auto sig = sign_hash(hash_message(message));
  // Message signatures use 27 or 28 by Ethereum convention, while sign_hash leaves the raw id that
  // transaction encoding starts from.
  if (sig) sig->v += 27;
  return sig;
}

std::expected<Signature, SignError> Wallet::sign_message(std::string_view message) const {
  return sign_message(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

H256 hash_message(std::span<const std::uint8_t> message) {
  // The length is the message's byte count in decimal, so "hello" is hashed with 5 in front of it.
  // The literal is split after the 0x19 byte because the E of "Ethereum" would otherwise be read
  // as another hexadecimal digit of the escape.
  const std::string prefix =
      "\x19"
      "Ethereum Signed Message:\n" +
      std::to_string(message.size());
  Bytes data(prefix.begin(), prefix.end());
  data.insert(data.end(), message.begin(), message.end());
  return keccak256(data);
}

// Success only means that some key fits the digest and signature. To verify a signer, the caller
// must compare the returned address with the expected one.
std::expected<Address, SignError> recover_address(const H256& digest, const Signature& signature) {
  const auto recid = signature.recovery_id();
  if (!recid) return std::unexpected(SignError("recovery value must be 0, 1, 27 or 28"));
  unsigned char compact[64];
  const H256 r = to_be_bytes(signature.r);
  const H256 s = to_be_bytes(signature.s);
  std::copy(r.begin(), r.end(), compact);
  std::copy(s.begin(), s.end(), compact + 32);
  secp256k1_ecdsa_recoverable_signature sig;
  // This fails when r or s is not below the curve order, so such values are reported before
  // recovery is tried.
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(context(), &sig, compact, *recid)) {
    return std::unexpected(SignError("malformed signature"));
  }
  secp256k1_pubkey pub;
  if (!secp256k1_ecdsa_recover(context(), &pub, &sig, digest.data())) {
    return std::unexpected(SignError("no public key recovers from this signature"));
  }
  unsigned char serialized[65];
  std::size_t len = sizeof serialized;
  secp256k1_ec_pubkey_serialize(context(), serialized, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  return Address::from_public_key(std::span<const std::uint8_t, 64>(serialized + 1, 64));
}

}  // namespace eth
