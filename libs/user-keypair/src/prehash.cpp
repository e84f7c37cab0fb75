#include "prehash.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace user_keypair::ed25519ph::detail {

bool prehash(std::span<const std::uint8_t> message, std::span<std::uint8_t, 64> out) {
  // Fetched once for the process (the implicit fetch of a one-shot digest looks it up every call)
  // and given back at exit, before the crypto library's own clean-up, which runs later as it was
  // registered first, by the fetch.
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr),
                                                                      &EVP_MD_free);
  unsigned int length = 0;
  if (sha512 != nullptr &&
      EVP_Digest(message.data(), message.size(), out.data(), &length, sha512.get(), nullptr) == 1 &&
      length == out.size())
    return true;
  std::memset(out.data(), 0, out.size());
  return false;
}

}  // namespace user_keypair::ed25519ph::detail
