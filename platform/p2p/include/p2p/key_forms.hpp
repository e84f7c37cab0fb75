// The three forms in which a node key is given: a seed text, a key file and base58 text.
//
// - seed: the SHA-256 digest of the seed bytes, unchanged, is the Ed25519 secret key;
// - base58: the base58 (Bitcoin alphabet) text of a protobuf `PrivateKey`, Ed25519 only;
// - file: the file read whole as UTF-8, white space cut from both ends, then as base58.
// Errors name the cause (file-system error, base58 or key decoding error) and never the key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "p2p/error.hpp"
#include "p2p/identity.hpp"

namespace p2p::key_forms {

identity::Keypair keypair_from_seed(std::span<const std::uint8_t> seed);
Result<identity::Keypair> keypair_from_base58(std::string_view text);
Result<identity::Keypair> keypair_from_file(const std::filesystem::path& path);

}  // namespace p2p::key_forms
