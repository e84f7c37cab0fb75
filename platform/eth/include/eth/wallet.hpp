// A secp256k1 wallet: the private key, its address, and signing with recoverable signatures
// (libsecp256k1, deterministic RFC 6979 nonces).
//
// The private key lives in SecretBytes (wiped on release). Nothing prints it: the wallet's text
// and debug forms show only the address, and no error text carries the key or the text it was
// parsed from. Signing is const and may run on several threads at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/display.hpp"
#include "core/secret_bytes.hpp"
#include "eth/address.hpp"
#include "eth/bytes.hpp"
#include "eth/errors.hpp"
#include "eth/u256.hpp"

namespace eth {

// An ECDSA signature with its recovery value. `v` is 0 or 1 (the y parity) for a signed hash and
// for typed transactions; 27 or 28 for an EIP-191 personal message.
struct Signature {
  U256 r;
  U256 s;
  std::uint64_t v = 0;

  // The parity bit of v (v in {0, 1, 27, 28}); nullopt for any other v.
  std::optional<int> recovery_id() const;
  // The 65-byte r || s || v form (v as one byte).
  Bytes to_bytes() const;
  std::string debug() const;
  friend bool operator==(const Signature&, const Signature&) = default;
};

class Wallet {
 public:
  // Parses 64 hexadecimal digits ("0x" optional) into a valid secp256k1 secret key.
  static std::expected<Wallet, ParseError> from_hex(std::string_view text);
  static std::expected<Wallet, ParseError> from_bytes(std::span<const std::uint8_t> key);

  const Address& address() const { return address_; }

  // The chain that transactions signed by this wallet are bound to, if any.
  std::optional<std::uint64_t> chain_id() const { return chain_id_; }
  Wallet with_chain_id(std::uint64_t chain_id) const;

  // Signs a 32-byte digest; v is the y parity (0 or 1).
  std::expected<Signature, SignError> sign_hash(const H256& digest) const;
  // Signs a message as an EIP-191 personal message (see hash_message); v is 27 or 28.
  std::expected<Signature, SignError> sign_message(std::span<const std::uint8_t> message) const;
  std::expected<Signature, SignError> sign_message(std::string_view message) const;

  std::string display() const { return "wallet " + address_.to_checksum(); }
  std::string debug() const { return "Wallet { address: " + address_.to_hex() + " }"; }

 private:
  Wallet(core::SecretBytes key, Address address) : key_(std::move(key)), address_(address) {}
  core::SecretBytes key_;
  Address address_;
  std::optional<std::uint64_t> chain_id_;
};

// keccak256(0x19 || "Ethereum Signed Message:\n" || decimal length || message).
H256 hash_message(std::span<const std::uint8_t> message);

// The address whose key made `signature` over `digest`.
std::expected<Address, SignError> recover_address(const H256& digest, const Signature& signature);

}  // namespace eth
