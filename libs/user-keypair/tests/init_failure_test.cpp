// The crypto library refusing to initialise: this program is linked with
// `-Wl,--wrap=sodium_init`, so every call the library makes to `sodium_init` fails. No key may
// come out of it, least of all one made of zeros.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "ed25519ph_sign.hpp"
#include "user_keypair/ed25519ph.hpp"
#include "user_keypair/user_keypair.hpp"

extern "C" int __wrap_sodium_init() { return -1; }

namespace {

using user_keypair::UserKeypair;
using user_keypair::UserKeypairError;
namespace ph = user_keypair::ed25519ph;

TEST(CryptoUnavailable, EveryKeySourceReturnsAnError) {
  const std::string cause = "the crypto library could not be initialised";
  const std::vector<std::expected<UserKeypair, UserKeypairError>> results{
      UserKeypair::generate(),
      UserKeypair::from_seed("seed"),
      // A well-formed 64-byte text (all ones) still needs the library to derive its public key.
      UserKeypair::from_base58(
          "2AXDGYSE4f2sz7tvMMzyHvUfcoJmxudvdhBcmiUSo6ijwfYmfZYsKRxboQMPh3R4kUhXRVdtSXFXMheka4Rc4P2"),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), UserKeypairError::FromSeed);
    EXPECT_EQ(r.error().display(), "error creating key from seed: " + cause);
  }
  const std::array<std::uint8_t, 32> secret{1, 2, 3};
  const auto pk = ph::public_key_of(secret);
  ASSERT_FALSE(pk);
  EXPECT_EQ(pk.error().display(), "signature error: " + cause);
  const std::array<std::uint8_t, 32> public_key{};
  const auto sig = ph::detail::sign_with_public_key(secret, public_key, std::vector<std::uint8_t>{1}, {});
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().display(), "signature error: " + cause);
  const std::array<std::uint8_t, 64> signature{};
  EXPECT_FALSE(ph::verify(public_key, std::vector<std::uint8_t>{1}, {}, signature));
}

}  // namespace
