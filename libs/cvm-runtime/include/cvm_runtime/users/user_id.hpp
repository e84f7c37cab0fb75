// A user's identity: a text derived from the user's Ed25519 public key (the base58 text of the
// SHA-512 digest of the key's bytes). Any text is a valid `UserId`; the default is the empty
// text. On the wire it is exactly its text.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "basic_types/types/debug_text.hpp"

namespace cvm_runtime::users {

class UserId {
 public:
  UserId() = default;
  explicit UserId(std::string text) : text_(std::move(text)) {}

  // The identity of the holder of `public_key`, over the bytes exactly as given.
  static UserId from_public_key(std::span<const std::uint8_t> public_key);

  const std::string& text() const noexcept { return text_; }
  std::string display() const { return text_; }
  std::string debug() const { return "UserId(" + basic_types::debug_quoted(text_) + ")"; }

  template <class Ar>
  void fields(Ar& ar) {
    ar(text_);
  }
  friend auto operator<=>(const UserId&, const UserId&) = default;
  friend bool operator==(const UserId&, const UserId&) = default;

 private:
  std::string text_;
};

}  // namespace cvm_runtime::users

template <>
struct std::hash<cvm_runtime::users::UserId> {
  std::size_t operator()(const cvm_runtime::users::UserId& u) const noexcept {
    return std::hash<std::string>{}(u.text());
  }
};
