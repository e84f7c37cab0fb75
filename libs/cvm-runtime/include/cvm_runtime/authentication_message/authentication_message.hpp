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
    if (public_key.size() != 32 || authentication_token.size() != 64 || authentication_token[63] >= 32) {
      return std::unexpected(AuthenticationError::Kind::InvalidAuthenticationKeys);
    }
    // One verification, which also checks the key; its verdict is reported in the order of the
    // failures: a bad key first, then bytes that do not decode, then a signature that fails.
    const std::span<const std::uint8_t, 32> key(public_key.data(), 32);
    const std::span<const std::uint8_t, 64> token(authentication_token.data(), 64);
    const auto verdict = user_keypair::ed25519ph::check(key, message, context_bytes(context), token);
    if (verdict == user_keypair::ed25519ph::Verdict::BadKey) {
      return std::unexpected(AuthenticationError::Kind::InvalidAuthenticationKeys);
    }
    if (!decoded) return std::unexpected(AuthenticationError::Kind::MessageSerialization);
    if (verdict != user_keypair::ed25519ph::Verdict::Valid) {
      return std::unexpected(AuthenticationError::Kind::FailedPubKeyAuthentication);
    }
    return std::pair{users::UserId::from_public_key(public_key), std::move(*decoded)};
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
};

}  // namespace cvm_runtime::authentication_message
