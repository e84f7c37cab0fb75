/*
 * Makes Ed25519 keypairs from fresh randomness, a seed, a base58 text or a file holding such a
 * text, and signs with them. Each of these routes ends in `from_secret`, which derives the public
 * key itself, so the two halves that `sign` passes on belong together. The file route reads a
 * bounded number of bytes, checks them and hands them to the base58 route. Failures come back as
 * `UserKeypairError` values.
 */
#include "user_keypair/user_keypair.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base58.hpp"
#include "core/secret_bytes.hpp"
#include "ed25519ph_sign.hpp"
#include "serde/utf8.hpp"

namespace user_keypair {

// Holds the secret for as long as any owner of the shared pointer remains, then wipes it. Copying
// is deleted so that no second object with the secret comes about by accident.
struct UserKeypair::Keys {
  std::array<std::uint8_t, 32> secret{};
  ed25519ph::PublicKey public_key{};

  Keys() = default;
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;
  ~Keys() { sodium_memzero(secret.data(), secret.size()); }
};

std::string UserKeypairError::display() const {
  switch (kind_) {
    case Deserialize:
      return "error while deserializing the keypair";
    case ReadFile:
      return "error reading file: " + cause_;
    case FromSeed:
      return "error creating key from seed: " + cause_;
  }
  // Reached only if `kind_` holds none of the three values; it keeps the function from ending
  // without a return.
  return "error while deserializing the keypair";
}

std::string UserKeypairError::debug() const {
  switch (kind_) {
    case Deserialize:
      return "Deserialize";
    case ReadFile:
      return "ReadFile(" + cause_ + ")";
    case FromSeed:
      return "FromSeed(" + cause_ + ")";
  }
  return "Deserialize";
}

namespace {

// Key texts hold 64 bytes; anything longer is refused while decoding.
constexpr std::size_t max_key_text_bytes = 64;

UserKeypairError crypto_unavailable() {
  return UserKeypairError::from_seed("the crypto library could not be initialised");
}

}  // namespace

std::expected<UserKeypair, UserKeypairError> UserKeypair::from_secret(std::span<const std::uint8_t, 32> secret) {
  auto keys = std::make_shared<Keys>();
  std::memcpy(keys->secret.data(), secret.data(), 32);
  // Deriving from the copy in `keys` means that a failure here also wipes the secret, as `keys` is
  // destroyed on return.
  auto public_key = ed25519ph::public_key_of(keys->secret);
  if (!public_key) return std::unexpected(crypto_unavailable());
  keys->public_key = *public_key;
  return UserKeypair(std::move(keys));
}

std::expected<UserKeypair, UserKeypairError> UserKeypair::generate() {
  // Must precede `randombytes_buf`: the initialisation inside `from_secret` would come after the
  // bytes are drawn. A repeated call returns 1, so only negative values count as failure.
  if (sodium_init() < 0) return std::unexpected(crypto_unavailable());
  core::SecretBytes secret(32);
  randombytes_buf(secret.data(), secret.size());
  return from_secret(secret.span().first<32>());
}

std::expected<UserKeypair, UserKeypairError> UserKeypair::from_seed(std::string_view seed) {
  if (sodium_init() < 0) return std::unexpected(crypto_unavailable());
  core::SecretBytes digest(crypto_hash_sha256_BYTES);
  core::SecretBytes secret(32);
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  // The SHA-256 of the seed is the ChaCha20 key and the nonce is all zeros, so the same seed gives
  // the same keypair every time. Changing any step here would change the keys of existing seeds.
  const unsigned char nonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
  crypto_stream_chacha20_ietf(secret.data(), secret.size(), nonce, digest.data());
  return from_secret(secret.span().first<32>());
}

std::expected<UserKeypair, UserKeypairError> UserKeypair::from_base58(std::string_view text) {
  auto decoded = core::base58::decode(text, max_key_text_bytes);
  if (!decoded) return std::unexpected(UserKeypairError::deserialize());
  core::SecretBytes bytes(*decoded);
  // Wiped before the length check, so that the refusal below leaves no decoded secret behind
  // either.
  core::secure_wipe(decoded->data(), decoded->size());
  if (bytes.size() != 64) return std::unexpected(UserKeypairError::deserialize());
  auto pair = from_secret(bytes.span().first<32>());
  if (!pair) return pair;
  // The public half must be the public key of the secret half.
  if (sodium_memcmp(pair->public_key().data(), bytes.data() + 32, 32) != 0) {
    return std::unexpected(UserKeypairError::deserialize());
  }
  return pair;
}

namespace {

std::string os_error(int code) {
  char buf[256];
  // This form of `strerror_r` may return a static string and leave `buf` untouched, so only the
  // returned pointer is used.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Reads at most `limit + 1` bytes of the file into `out`.
std::expected<void, UserKeypairError> read_bounded(const std::string& path, std::size_t limit, core::SecretBytes& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(UserKeypairError::read_file(os_error(errno)));
  // The extra byte tells a file of exactly `limit` bytes from a longer one: with a limit of 100, a
  // 100-byte file ends at `filled` 100, while a longer one stops at 101.
  core::SecretBytes buffer(limit + 1);
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because `close` may overwrite `errno`.
      const int code = errno;
      ::close(fd);
      return std::unexpected(UserKeypairError::read_file(os_error(code)));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out = core::SecretBytes(buffer.span().first(filled));
  return {};
}

}  // namespace

std::expected<UserKeypair, UserKeypairError> UserKeypair::from_file(std::string_view path) {
  // `open` takes a C string and would stop at the NUL, opening a different file from the one
  // named.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(UserKeypairError::read_file("file name contained an unexpected NUL byte"));
  }
  core::SecretBytes contents;
  if (auto r = read_bounded(std::string(path), max_file_size, contents); !r) return std::unexpected(r.error());
  // Comes before the UTF-8 check, since an overlong file was cut off and may end inside a
  // character.
  if (contents.size() > max_file_size) return std::unexpected(UserKeypairError::deserialize());
  if (serde::utf8_problem(contents.span())) {
    return std::unexpected(UserKeypairError::read_file("stream did not contain valid UTF-8"));
  }
  return from_base58(std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()));
}

const ed25519ph::PublicKey& UserKeypair::public_key() const noexcept { return keys_->public_key; }

std::expected<ed25519ph::Signature, ed25519ph::SignatureError> UserKeypair::sign(
    std::span<const std::uint8_t> message, std::span<const std::uint8_t> context) const {
  return ed25519ph::detail::sign_with_public_key(keys_->secret, keys_->public_key, message, context);
}

std::string UserKeypair::debug() const {
  // Prints the public half only, which keeps the secret out of logs.
  return "UserKeypair { public_key: " + core::base58::encode(keys_->public_key) + " }";
}

}  // namespace user_keypair
