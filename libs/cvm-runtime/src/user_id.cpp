#include "cvm_runtime/users/user_id.hpp"

#include <sodium.h>

#include <array>

#include "core/base58.hpp"

namespace cvm_runtime::users {

UserId UserId::from_public_key(std::span<const std::uint8_t> public_key) {
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512(digest.data(), public_key.data(), public_key.size());
  return UserId(core::base58::encode(digest));
}

}  // namespace cvm_runtime::users
