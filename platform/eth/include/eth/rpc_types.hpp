// What the JSON-RPC methods send and answer: block identifiers, logs and their filter, receipts,
// fetched transactions and fee history, with their JSON forms.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "eth/address.hpp"
#include "eth/bytes.hpp"
#include "eth/transaction.hpp"
#include "eth/u256.hpp"

namespace eth {

// A block number or one of the tags "latest", "pending", "earliest", "safe", "finalized".
struct BlockId {
  std::variant<std::uint64_t, std::string> id = std::string("latest");
  static BlockId number(std::uint64_t n) { return BlockId{n}; }
  static BlockId latest() { return BlockId{std::string("latest")}; }
  static BlockId pending() { return BlockId{std::string("pending")}; }
  nlohmann::json to_json() const;
};

struct Log {
  Address address;
  std::vector<H256> topics;
  Bytes data;
  std::optional<std::uint64_t> block_number;
  std::optional<H256> transaction_hash;
  std::optional<std::uint64_t> log_index;
  bool removed = false;
  std::string debug() const;
};

// Logs of one address (optional) whose topics match position by position: an empty position
// matches any topic, otherwise one of the listed topics.
struct LogFilter {
  std::optional<Address> address;
  std::vector<std::vector<H256>> topics;
  std::optional<BlockId> from_block;
  std::optional<BlockId> to_block;
  nlohmann::json to_json() const;
};

struct Receipt {
  H256 transaction_hash{};
  std::optional<std::uint64_t> block_number;
  std::optional<H256> block_hash;
  Address from;
  std::optional<Address> to;
  std::optional<std::uint64_t> status;  // 1 success, 0 failure; absent before Byzantium
  std::optional<U256> gas_used;
  std::optional<U256> effective_gas_price;
  std::optional<Address> contract_address;
  std::vector<Log> logs;
  std::string debug() const;
};

// A transaction as eth_getTransactionByHash returns it.
struct TransactionInfo {
  H256 hash{};
  std::uint64_t type = 0;
  std::uint64_t nonce = 0;
  std::optional<std::uint64_t> block_number;
  Address from;
  std::optional<Address> to;
  U256 value = 0;
  U256 gas = 0;
  std::optional<U256> gas_price;
  std::optional<U256> max_fee_per_gas;
  std::optional<U256> max_priority_fee_per_gas;
  Bytes input;
  std::optional<std::uint64_t> chain_id;

  // The request of the same type that repeats this transaction (sender, receiver, value, gas,
  // fees, data, nonce, chain id).
  TransactionRequest to_request() const;
  std::string debug() const;
};

struct FeeHistory {
  std::uint64_t oldest_block = 0;
  std::vector<U256> base_fee_per_gas;  // one more entry than blocks: the next block's base fee last
  std::vector<std::vector<U256>> reward;
};

// JSON decoders; the error is a description of what is missing or malformed.
std::expected<Log, std::string> log_from_json(const nlohmann::json& j);
std::expected<Receipt, std::string> receipt_from_json(const nlohmann::json& j);
std::expected<TransactionInfo, std::string> transaction_from_json(const nlohmann::json& j);
std::expected<FeeHistory, std::string> fee_history_from_json(const nlohmann::json& j);
nlohmann::json request_to_json(const TransactionRequest& request);

}  // namespace eth
