// A payload signed by the user: its bytes in the fixed-width encoding, the user's Ed25519 public
// key and an Ed25519ph signature (RFC 8032, with the system's signature context) over those bytes.
//
// Signing encodes the payload once and keeps the bytes; verification checks the signature over
// the bytes received (never over a re-encoding) and decodes a fresh value from them, or takes the
// value its holder decoded from those same bytes (`verify_decoded`).
//
// Verification refuses, in this order:
//   - a public key that is not 32 bytes, not a canonical encoding of a curve point, or a point of
//     small order or outside the prime-order subgroup: InvalidAuthenticationKeys;
//   - a token that is not 64 bytes or whose last byte is 32 or more: InvalidAuthenticationKeys;
//   - bytes that do not decode as T: MessageSerialization;
//   - a signature that does not verify (S not below the group order included):
//     FailedPubKeyAuthentication.
// On success it returns the signer's `UserId` (from the key bytes as received) and the payload.
//
// Wire (compact, inside a message): `public_key`, `authentication_token`, `message`, each a byte
// string. The debug form shows only the lengths; the signed bytes may hold particles.
// Both operations are pure and may run on any thread at once.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cvm_runtime/authentication_message/authentication_error.hpp"
#include "cvm_runtime/users/user_id.hpp"
#include "serde/serde.hpp"
#include "user_keypair/user_keypair.hpp"

namespace cvm_runtime::authentication_message {

// The Ed25519ph context the client and the nodes share: these 64 ASCII characters as they stand.
inline constexpr std::string_view signature_context =
    "5602225a7e4ab305cf796cc2d985d0e0629bca0b03899cdf3e9430aa4b40e23c";

inline std::span<const std::uint8_t> context_bytes(std::string_view context) {
  return {reinterpret_cast<const std::uint8_t*>(context.data()), context.size()};
}

template <class T>
struct AuthenticationMessage {
  std::vector<std::uint8_t> public_key;
  std::vector<std::uint8_t> authentication_token;
  std::vector<std::uint8_t> message;

  static std::expected<AuthenticationMessage, AuthenticationError> sign(
      const std::optional<user_keypair::UserKeypair>& keypair, const T& payload,
      std::string_view context = signature_context) {
    if (!keypair) return std::unexpected(AuthenticationError::Kind::PasswordAuthenticationNotSupported);
    auto bytes = serde::fixed::encode(payload);
    if (!bytes) return std::unexpected(AuthenticationError::Kind::MessageSerialization);
    auto signature = keypair->sign(*bytes, context_bytes(context));
    if (!signature) return std::unexpected(AuthenticationError::Kind::Signing);
    const auto& pk = keypair->public_key();
    return AuthenticationMessage{{pk.begin(), pk.end()}, {signature->begin(), signature->end()}, std::move(*bytes)};
  }

  // Consumes the record, as the caller hands it over.
  std::expected<std::pair<users::UserId, T>, AuthenticationError> verify(
      std::string_view context = signature_context) && {
    auto payload = serde::fixed::decode<T>(message);
    std::optional<T> decoded;
    if (payload) decoded.emplace(std::move(*payload));
    return std::move(*this).verify_decoded(std::move(decoded), context);
  }

  // As `verify`, for a holder that has decoded `message` already: `decoded` is what `message`
  // decodes to (nothing when it does not decode). The same checks, in the same order, over the
  // bytes received; the payload returned is `decoded`, not a second decoding.
  std::expected<std::pair<users::UserId, T>, AuthenticationError> verify_decoded(
      std::optional<T> decoded, std::string_view context = signature_context) && {
    if (!well_formed()) return std::unexpected(AuthenticationError::Kind::InvalidAuthenticationKeys);
    // One verification, which also checks the key.
    const auto verdict = user_keypair::ed25519ph::check(key_bytes(), message, context_bytes(context), token_bytes());
    return std::move(*this).verify_checked(std::move(decoded), verdict);
  }

  template <class Ar>
  void fields(Ar& ar) {
    ar(public_key, authentication_token, message);
  }
  friend bool operator==(const AuthenticationMessage&, const AuthenticationMessage&) = default;

  std::string debug() const {
    return "AuthenticationMessage { public_key: <" + std::to_string(public_key.size()) +
           " bytes>, authentication_token: <" + std::to_string(authentication_token.size()) + " bytes>, message: <" +
           std::to_string(message.size()) + " bytes> }";
  }

  // Whether the key and the token have the form a signature check needs (32 bytes; 64 bytes, the
  // last below 32).
  bool well_formed() const {
    return public_key.size() == 32 && authentication_token.size() == 64 && authentication_token[63] < 32;
  }
  std::span<const std::uint8_t, 32> key_bytes() const {
    return std::span<const std::uint8_t, 32>(public_key.data(), 32);
  }
  std::span<const std::uint8_t, 64> token_bytes() const {
    return std::span<const std::uint8_t, 64>(authentication_token.data(), 64);
  }

  // The outcome of `verify_decoded` once `ed25519ph::check` over these very bytes (key, message,
  // context, token) has given `verdict`, which is not read when the key or token has the wrong
  // form. The failures are reported in their order: a bad form or key first, then bytes that do not
  // decode, then a signature that fails.
  std::expected<std::pair<users::UserId, T>, AuthenticationError> verify_checked(
      std::optional<T> decoded, user_keypair::ed25519ph::Verdict verdict) && {
    if (!well_formed()) return std::unexpected(AuthenticationError::Kind::InvalidAuthenticationKeys);
    if (verdict == user_keypair::ed25519ph::Verdict::BadKey) {
      return std::unexpected(AuthenticationError::Kind::InvalidAuthenticationKeys);
    }
    if (!decoded) return std::unexpected(AuthenticationError::Kind::MessageSerialization);
    if (verdict != user_keypair::ed25519ph::Verdict::Valid) {
      return std::unexpected(AuthenticationError::Kind::FailedPubKeyAuthentication);
    }
    return std::pair{users::UserId::from_public_key(public_key), std::move(*decoded)};
  }
};

// A record as received, with what its bytes decode to (nothing when they do not decode).
template <class T>
struct Received {
  AuthenticationMessage<T> record;
  std::optional<T> decoded;
};

// `verify_decoded` of each record, the signatures of those whose key and token have the right form
// checked together (`ed25519ph::check_all`): each outcome, in order, is exactly the one
// `verify_decoded` gives that record alone.
template <class T>
std::vector<std::expected<std::pair<users::UserId, T>, AuthenticationError>> verify_all(
    std::vector<Received<T>> received, std::string_view context = signature_context) {
  namespace ph = user_keypair::ed25519ph;
  std::vector<ph::Signed> batch;
  std::vector<std::size_t> checked;  // the record of each of `batch`
  batch.reserve(received.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    const auto& r = received[i].record;
    if (!r.well_formed()) continue;
    checked.push_back(i);
    batch.push_back({r.key_bytes(), r.message, context_bytes(context), r.token_bytes()});
  }
  std::vector<ph::Verdict> verdicts(batch.size(), ph::Verdict::BadSignature);
  ph::check_all(batch, verdicts);
  std::vector<std::expected<std::pair<users::UserId, T>, AuthenticationError>> out;
  out.reserve(received.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const bool in_batch = next < checked.size() && checked[next] == i;
    const auto verdict = in_batch ? verdicts[next++] : ph::Verdict::BadSignature;
    out.push_back(std::move(received[i].record).verify_checked(std::move(received[i].decoded), verdict));
  }
  return out;
}

}  // namespace cvm_runtime::authentication_message
