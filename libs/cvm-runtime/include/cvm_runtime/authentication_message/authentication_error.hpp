// The failure of signing or verifying an authentication message.
//
// Six variants without data, in wire order; on the wire the index alone (one byte 0 to 5), and an
// index of 6 or more fails with "... expected variant index 0 <= i < 6". The display is the fixed
// text alone; the debug form is the variant name. No variant carries a cause: the cause of an
// encoding, decoding or primitive failure is dropped, so no key or payload byte reaches a text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace cvm_runtime::authentication_message {

class AuthenticationError {
 public:
  enum class Kind : std::uint8_t {
    PasswordAuthenticationNotSupported = 0,  // signing asked for while no user key pair is present
    FailedPubKeyAuthentication = 1,          // the signature does not verify
    InvalidAuthenticationKeys = 2,           // the public key or signature bytes cannot be parsed
    Hashing = 3,                             // never raised here; may arrive inside nodes' errors
    Signing = 4,                             // the signature primitive refuses to sign
    MessageSerialization = 5,                // the payload cannot be encoded or decoded
  };
  friend constexpr std::uint32_t serde_variant_count(Kind) { return 6; }
  static constexpr std::size_t variant_count = 6;
  static constexpr std::string_view name = "AuthenticationError";
  static constexpr std::array<std::string_view, 6> variant_names{"PasswordAuthenticationNotSupported",
                                                                 "FailedPubKeyAuthentication",
                                                                 "InvalidAuthenticationKeys",
                                                                 "Hashing",
                                                                 "Signing",
                                                                 "MessageSerialization"};

  AuthenticationError() = default;
  constexpr AuthenticationError(Kind k) : kind_(k) {}  // NOLINT: a kind is an error

  Kind kind() const noexcept { return kind_; }
  std::size_t index() const noexcept { return static_cast<std::size_t>(kind_); }

  std::string display() const {
    static constexpr std::array<std::string_view, 6> texts{"password authentication not supported",
                                                           "failed authentication using public key",
                                                           "the authentication keys used are invalid/unparseable",
                                                           "hashing error",
                                                           "error while signing",
                                                           "unable to serialize/deserialize message"};
    return std::string(texts[index()]);
  }
  std::string debug() const { return std::string(variant_names[index()]); }

  template <class Ar>
  void fields(Ar& ar) {
    ar(kind_);
  }
  friend bool operator==(const AuthenticationError&, const AuthenticationError&) = default;

 private:
  Kind kind_ = Kind::PasswordAuthenticationNotSupported;
};

}  // namespace cvm_runtime::authentication_message
