/*
 * Builds identity key pairs from a seed, from base58 text or from a key file. The file form trims
 * its text and hands it to the base58 form, which decodes it and parses the protobuf encoding.
 */
#include "p2p/key_forms.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/secret_bytes.hpp"
#include "p2p/base58.hpp"

namespace p2p::key_forms {

// Hashing with SHA-256 turns a seed of any length into the 32 bytes of a secret key, so equal
// seeds give the same key pair.
identity::Keypair keypair_from_seed(std::span<const std::uint8_t> seed) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), seed.data(), seed.size());
  auto kp = identity::Keypair::from_secret(digest);
  sodium_memzero(digest.data(), digest.size());
  return kp;
}

Result<identity::Keypair> keypair_from_base58(std::string_view text) {
  auto bytes = base58::decode(text);
  if (!bytes) return fail(ErrorKind::InvalidData, "key is not valid base58 text");
  core::SecretBytes secret(*bytes);
  // Must come after secret is built from these bytes and before the parse, whose failure would
  // otherwise leave the decoded key in freed memory.
  core::secure_wipe(bytes->data(), bytes->size());
  return identity::Keypair::from_protobuf_encoding(secret.span());
}

Result<identity::Keypair> keypair_from_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(ErrorKind::Io, "cannot read key file: " + std::string(std::strerror(errno)));
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // Declared after text and so destroyed before it, while the buffer still exists; the returned
  // result is built earlier, when the view into text is still intact.
  struct Wipe {
    std::string& s;
    ~Wipe() { core::secure_wipe(s.data(), s.size()); }
  } wipe{text};
  const char* ws = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return keypair_from_base58("");
  const auto last = text.find_last_not_of(ws);
  return keypair_from_base58(std::string_view(text).substr(first, last - first + 1));
}

}  // namespace p2p::key_forms
