// Transactions as they are signed and sent: EIP-1559 (type 2) and legacy transactions with EIP-155
// replay protection, and the request form used to fill in and send or call them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "eth/address.hpp"
#include "eth/bytes.hpp"
#include "eth/errors.hpp"
#include "eth/u256.hpp"
#include "eth/wallet.hpp"

namespace eth {

struct AccessListItem {
  Address address;
  std::vector<H256> storage_keys;
  friend bool operator==(const AccessListItem&, const AccessListItem&) = default;
};

struct Eip1559Transaction {
  std::uint64_t chain_id = 0;
  std::uint64_t nonce = 0;
  U256 max_priority_fee_per_gas = 0;
  U256 max_fee_per_gas = 0;
  std::uint64_t gas_limit = 0;
  std::optional<Address> to;  // none creates a contract
  U256 value = 0;
  Bytes data;
  std::vector<AccessListItem> access_list;

  // 0x02 || rlp([chain_id, nonce, max_priority_fee, max_fee, gas_limit, to, value, data, access_list])
  Bytes encode_unsigned() const;
  H256 signing_hash() const;
  // The raw transaction for eth_sendRawTransaction: the same fields followed by y parity, r, s.
  std::expected<Bytes, SignError> encode_signed(const Signature& signature) const;
  // Signs with the wallet and returns the raw transaction.
  std::expected<Bytes, SignError> sign(const Wallet& wallet) const;
};

struct LegacyTransaction {
  std::uint64_t nonce = 0;
  U256 gas_price = 0;
  std::uint64_t gas_limit = 0;
  std::optional<Address> to;
  U256 value = 0;
  Bytes data;
  std::optional<std::uint64_t> chain_id;  // EIP-155 replay protection when set

  Bytes encode_unsigned() const;
  H256 signing_hash() const;
  // v becomes chain_id * 2 + 35 + parity with a chain id, 27 + parity without.
  std::expected<Bytes, SignError> encode_signed(const Signature& signature) const;
  std::expected<Bytes, SignError> sign(const Wallet& wallet) const;
};

// The hash of a raw signed transaction (its identifier on the chain).
H256 transaction_hash(std::span<const std::uint8_t> raw);

// A transaction to complete and send, or to execute as a read-only call. Unset fields are filled by
// the signing client (sender, nonce, fees, gas) or left out of the call.
struct TransactionRequest {
  std::optional<Address> from;
  std::optional<Address> to;
  std::optional<std::uint64_t> nonce;
  std::optional<std::uint64_t> gas;
  std::optional<U256> max_fee_per_gas;
  std::optional<U256> max_priority_fee_per_gas;
  std::optional<U256> gas_price;  // legacy transactions only
  std::optional<U256> value;
  Bytes data;
  std::optional<std::uint64_t> chain_id;
  std::optional<std::uint64_t> type;  // 2 for EIP-1559, 0 for legacy; unset is 2 when sending

  std::string debug() const;
};

}  // namespace eth
