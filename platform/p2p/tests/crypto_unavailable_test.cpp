// The crypto library refusing to initialise: this program is linked with
// `-Wl,--wrap=sodium_init`, so every call the stack makes to `sodium_init` fails. No key and no
// half-built Noise handshake may come out of it: every step reports an error instead.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "memory_pipe.hpp"
#include "p2p/identity.hpp"
#include "p2p/noise.hpp"
#include "run_async.hpp"

extern "C" int __wrap_sodium_init() { return -1; }

namespace p2p {
namespace {

TEST(CryptoUnavailable, KeyPairSourcesReturnErrors) {
  const std::array<std::uint8_t, 32> secret{1, 2, 3};
  EXPECT_FALSE(identity::Keypair::try_generate());
  EXPECT_FALSE(identity::Keypair::try_from_secret(secret));
  // The 32-byte protobuf form of a private key still needs the library to derive its public key.
  std::vector<std::uint8_t> encoded{0x08, 0x01, 0x12, 0x20};
  encoded.insert(encoded.end(), secret.begin(), secret.end());
  const auto decoded = identity::Keypair::from_protobuf_encoding(encoded);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), ErrorKind::Handshake);
}

TEST(CryptoUnavailable, NoiseStatesRefuseEveryMessage) {
  for (const auto role : {noise::Role::Initiator, noise::Role::Responder}) {
    const auto made = noise::HandshakeState::create(role);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), ErrorKind::Handshake);
    EXPECT_NE(made.error().display().find("could not be initialised"), std::string::npos);

    // A state built directly holds no keys and refuses to take part.
    noise::HandshakeState direct(role);
    EXPECT_FALSE(direct.ready());
    EXPECT_EQ(direct.static_public(), (std::array<std::uint8_t, 32>{}));
    EXPECT_FALSE(direct.write_message({}));
    const std::array<std::uint8_t, 32> message{};
    EXPECT_FALSE(direct.read_message(message));
    EXPECT_FALSE(direct.finished());
    // Splitting a handshake that never finished yields ciphers without a key, which refuse to work.
    auto [send, recv] = direct.split();
    EXPECT_FALSE(send.has_key());
    std::array<std::uint8_t, 64> out{};
    const std::array<std::uint8_t, 20> data{};
    EXPECT_FALSE(send.encrypt({}, data, out.data()));
    EXPECT_FALSE(recv.decrypt({}, data, out.data()));
  }
}

TEST(CryptoUnavailable, HandshakeFailsOnBothSides) {
  const std::array<std::uint8_t, 32> secret{7};
  const auto key = identity::Keypair::from_secret(secret);
  test::run_async([&](asio::io_context& io) -> Task<void> {
    auto [a, b] = test::memory_pipe(io.get_executor());
    for (const auto& [stream, role] : {std::pair{a, noise::Role::Initiator}, std::pair{b, noise::Role::Responder}}) {
      auto r = co_await noise::handshake(stream, key, role);
      EXPECT_FALSE(r);
      if (!r) {
        EXPECT_EQ(r.error().kind(), ErrorKind::Handshake);
      }
    }
  });
}

}  // namespace
}  // namespace p2p
