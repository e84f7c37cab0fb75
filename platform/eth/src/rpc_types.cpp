/*
 * Converts between the JSON of Ethereum nodes and the typed logs, receipts, transactions, fee
 * histories and requests of this library. Small readers at the top each take one key and check its
 * type; the from_json functions chain them through TRY_ASSIGN, so the first bad field ends the
 * conversion with a text that says what was wrong. In the other direction, the to_json functions
 * leave out what is not set. The debug methods print values for people and are not meant to be
 * parsed back.
 */
#include "eth/rpc_types.hpp"

#include <fmt/format.h>

namespace eth {

namespace {

using Json = nlohmann::json;
template <class T>
using R = std::expected<T, std::string>;

// A missing key, a JSON null and a parent that is not an object all come back as nullptr, so the
// readers treat them alike. The pointer refers into j and is valid only while j lives unchanged.
const Json* field(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// There are three outcomes: an absent or null field is a success holding an empty optional, a
// well-formed quantity is a success holding the number, and anything else is an error. A JSON
// number such as 16 is refused; it has to be the string "0x10".
R<std::optional<U256>> opt_quantity(const Json& j, const char* key) {
  const Json* f = field(j, key);
  if (!f) return std::optional<U256>();
  if (!f->is_string()) return std::unexpected(fmt::format("{} is not a quantity", key));
  auto v = parse_quantity(f->get_ref<const std::string&>());
  if (!v) return std::unexpected(fmt::format("{} is not a quantity", key));
  return std::optional<U256>(*v);
}

// The outer test catches a malformed field and the inner one an absent field, hence the double
// dereference at the end. The other required readers built on an opt_ reader follow the same
// pattern.
R<U256> quantity(const Json& j, const char* key) {
  auto v = opt_quantity(j, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(fmt::format("{} is missing", key));
  return **v;
}

// Reads at full width first, so a value of 2^64 or more is reported as too large and is not cut
// down to its low bits.
R<std::optional<std::uint64_t>> opt_u64(const Json& j, const char* key) {
  auto v = opt_quantity(j, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::uint64_t>();
  auto small = to_u64(**v);
  if (!small) return std::unexpected(fmt::format("{} does not fit in 64 bits", key));
  return std::optional<std::uint64_t>(*small);
}

R<std::uint64_t> u64(const Json& j, const char* key) {
  auto v = opt_u64(j, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(fmt::format("{} is missing", key));
  return **v;
}

R<std::optional<Address>> opt_address(const Json& j, const char* key) {
  const Json* f = field(j, key);
  if (!f) return std::optional<Address>();
  if (!f->is_string()) return std::unexpected(fmt::format("{} is not an address", key));
  // Nodes send lower-case or checksummed addresses; either parses.
  auto a = Address::parse(f->get_ref<const std::string&>());
  if (!a) return std::unexpected(fmt::format("{} is not an address", key));
  return std::optional<Address>(*a);
}

R<Address> address(const Json& j, const char* key) {
  auto v = opt_address(j, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(fmt::format("{} is missing", key));
  return **v;
}

R<std::optional<H256>> opt_h256(const Json& j, const char* key) {
  const Json* f = field(j, key);
  if (!f) return std::optional<H256>();
  if (!f->is_string()) return std::unexpected(fmt::format("{} is not a 32-byte hash", key));
  auto h = parse_h256(f->get_ref<const std::string&>());
  if (!h) return std::unexpected(fmt::format("{} is not a 32-byte hash", key));
  return std::optional<H256>(*h);
}

R<H256> h256(const Json& j, const char* key) {
  auto v = opt_h256(j, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(fmt::format("{} is missing", key));
  return **v;
}

// Unlike the other readers, this reports a value of the wrong type as missing too.
R<Bytes> bytes(const Json& j, const char* key) {
  const Json* f = field(j, key);
  if (!f || !f->is_string()) return std::unexpected(fmt::format("{} is missing", key));
  auto b = parse_hex_bytes(f->get_ref<const std::string&>());
  if (!b) return std::unexpected(fmt::format("{} is not hexadecimal data", key));
  return *b;
}

// Returns from the enclosing function on error, so it works only where the result is a
// std::expected whose error can be built from expr's error. The target is left untouched on
// failure. The do/while wrapper makes the macro a single statement, which keeps it usable under an
// if without braces.
#define TRY_ASSIGN(target, expr)                 \
  do {                                           \
    auto _r = (expr);                            \
    if (!_r) return std::unexpected(_r.error()); \
    target = std::move(*_r);                     \
  } while (0)

// These overloads let the debug methods pass any of their optional fields without a test at each
// call. Numbers come out in decimal, unlike the hexadecimal quantities sent to nodes.
std::string opt_text(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "None"; }
std::string opt_text(const std::optional<U256>& v) { return v ? to_decimal(*v) : "None"; }
std::string opt_text(const std::optional<Address>& v) { return v ? v->to_hex() : "None"; }
std::string opt_text(const std::optional<H256>& v) { return v ? to_hex_prefixed(*v) : "None"; }

}  // namespace

// A block number becomes a hexadecimal quantity, 16 giving "0x10", while a stored string is sent
// as it stands.
Json BlockId::to_json() const {
  if (const auto* n = std::get_if<std::uint64_t>(&id)) return to_quantity(U256(*n));
  return std::get<std::string>(id);
}

std::string Log::debug() const {
  std::string topics_text;
  // The separator goes in front of each entry but the first, which is recognised by the text still
  // being empty.
  for (const auto& t : topics) topics_text += (topics_text.empty() ? "" : ", ") + to_hex_prefixed(t);
  return fmt::format(
      "Log {{ address: {}, topics: [{}], data: {}, block_number: {}, transaction_hash: {}, log_index: {} }}",
      address.to_hex(), topics_text, to_hex_prefixed(data), opt_text(block_number), opt_text(transaction_hash),
      opt_text(log_index));
}

// The place of an entry in topics is significant, because a node compares it with the log topic at
// the same index. Filters {{A}, {}, {B, C}} become [A, null, [B, C]]: A first, anything second,
// and B or C third.
Json LogFilter::to_json() const {
  Json j = Json::object();
  if (address) j["address"] = address->to_hex();
  if (!topics.empty()) {
    Json t = Json::array();
    for (const auto& position : topics) {
      if (position.empty()) {
        // An empty position must still be written, as null, or the later ones would move up and be
        // matched against the wrong topic.
        t.push_back(nullptr);
      } else if (position.size() == 1) {
        t.push_back(to_hex_prefixed(position.front()));
      } else {
        Json alternatives = Json::array();
        for (const auto& h : position) alternatives.push_back(to_hex_prefixed(h));
        t.push_back(std::move(alternatives));
      }
    }
    j["topics"] = std::move(t);
  }
  // An unset bound is left out, so the node applies its own default for it.
  if (from_block) j["fromBlock"] = from_block->to_json();
  if (to_block) j["toBlock"] = to_block->to_json();
  return j;
}

std::string Receipt::debug() const {
  std::string logs_text;
  for (const auto& l : logs) logs_text += (logs_text.empty() ? "" : ", ") + l.debug();
  return fmt::format(
      "Receipt {{ transaction_hash: {}, block_number: {}, block_hash: {}, from: {}, to: {}, status: {}, gas_used: {}, "
      "effective_gas_price: {}, contract_address: {}, logs: [{}] }}",
      to_hex_prefixed(transaction_hash), opt_text(block_number), opt_text(block_hash), from.to_hex(), opt_text(to),
      opt_text(status), opt_text(gas_used), opt_text(effective_gas_price), opt_text(contract_address), logs_text);
}

// Builds a request with the same content, leaving out the hash and block number, which belong to
// the transaction already made.
TransactionRequest TransactionInfo::to_request() const {
  TransactionRequest r;
  r.from = from;
  r.to = to;
  r.nonce = nonce;
  // Gas is 256 bits wide here and 64 in the request. A value that does not fit leaves the field
  // empty, and SigningClient::fill would then ask the node for an estimate.
  r.gas = to_u64(gas);
  r.value = value;
  r.data = input;
  r.chain_id = chain_id;
  r.type = type;
  // Only the fee fields that suit the type are carried over. Nodes also report a gasPrice for type
  // 2 transactions, and copying it would mix both fee models in one request.
  if (type == 2) {
    r.max_fee_per_gas = max_fee_per_gas;
    r.max_priority_fee_per_gas = max_priority_fee_per_gas;
  } else {
    r.gas_price = gas_price;
  }
  return r;
}

std::string TransactionInfo::debug() const {
  return fmt::format(
      "TransactionInfo {{ hash: {}, type: {}, nonce: {}, block_number: {}, from: {}, to: {}, value: {}, gas: {}, "
      "gas_price: {}, max_fee_per_gas: {}, max_priority_fee_per_gas: {}, input: {}, chain_id: {} }}",
      to_hex_prefixed(hash), type, nonce, opt_text(block_number), from.to_hex(), opt_text(to), to_decimal(value),
      to_decimal(gas), opt_text(gas_price), opt_text(max_fee_per_gas), opt_text(max_priority_fee_per_gas),
      to_hex_prefixed(input), opt_text(chain_id));
}

// Address, topics and data are required, though topics may be an empty list. Block number,
// transaction hash and log index are optional because nodes send null for them while a log is
// pending.
std::expected<Log, std::string> log_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("log is not an object");
  Log log;
  TRY_ASSIGN(log.address, address(j, "address"));
  const Json* topics = field(j, "topics");
  if (!topics || !topics->is_array()) return std::unexpected("topics is missing");
  for (const auto& t : *topics) {
    if (!t.is_string()) return std::unexpected("topic is not a 32-byte hash");
    auto h = parse_h256(t.get_ref<const std::string&>());
    if (!h) return std::unexpected("topic is not a 32-byte hash");
    log.topics.push_back(*h);
  }
  TRY_ASSIGN(log.data, bytes(j, "data"));
  TRY_ASSIGN(log.block_number, opt_u64(j, "blockNumber"));
  TRY_ASSIGN(log.transaction_hash, opt_h256(j, "transactionHash"));
  TRY_ASSIGN(log.log_index, opt_u64(j, "logIndex"));
  // A missing or non-boolean value is ignored, and the field keeps the value it was constructed
  // with.
  if (const Json* removed = field(j, "removed"); removed && removed->is_boolean()) log.removed = removed->get<bool>();
  return log;
}

// The recipient is null when the transaction created a contract, and contractAddress is null when
// it did not, so neither can be required. The status is optional because receipts from before the
// Byzantium fork do not have one.
std::expected<Receipt, std::string> receipt_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("receipt is not an object");
  Receipt r;
  TRY_ASSIGN(r.transaction_hash, h256(j, "transactionHash"));
  TRY_ASSIGN(r.block_number, opt_u64(j, "blockNumber"));
  TRY_ASSIGN(r.block_hash, opt_h256(j, "blockHash"));
  TRY_ASSIGN(r.from, address(j, "from"));
  TRY_ASSIGN(r.to, opt_address(j, "to"));
  TRY_ASSIGN(r.status, opt_u64(j, "status"));
  TRY_ASSIGN(r.gas_used, opt_quantity(j, "gasUsed"));
  TRY_ASSIGN(r.effective_gas_price, opt_quantity(j, "effectiveGasPrice"));
  TRY_ASSIGN(r.contract_address, opt_address(j, "contractAddress"));
  // An absent list gives a receipt without logs, but one malformed log fails the whole receipt, so
  // a caller never gets a partial list.
  if (const Json* logs = field(j, "logs")) {
    if (!logs->is_array()) return std::unexpected("logs is not a list");
    for (const auto& l : *logs) {
      auto log = log_from_json(l);
      if (!log) return std::unexpected(log.error());
      r.logs.push_back(std::move(*log));
    }
  }
  return r;
}

std::expected<TransactionInfo, std::string> transaction_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("transaction is not an object");
  TransactionInfo t;
  TRY_ASSIGN(t.hash, h256(j, "hash"));
  // Read into a local optional so that an absent type can be told from a malformed one. Absent
  // means legacy, type 0, as nodes that predate typed transactions send it.
  std::optional<std::uint64_t> type;
  TRY_ASSIGN(type, opt_u64(j, "type"));
  t.type = type.value_or(0);
  TRY_ASSIGN(t.nonce, u64(j, "nonce"));
  TRY_ASSIGN(t.block_number, opt_u64(j, "blockNumber"));
  TRY_ASSIGN(t.from, address(j, "from"));
  TRY_ASSIGN(t.to, opt_address(j, "to"));
  TRY_ASSIGN(t.value, quantity(j, "value"));
  TRY_ASSIGN(t.gas, quantity(j, "gas"));
  // Which fee fields are present depends on the type, so none of the three is required here.
  TRY_ASSIGN(t.gas_price, opt_quantity(j, "gasPrice"));
  TRY_ASSIGN(t.max_fee_per_gas, opt_quantity(j, "maxFeePerGas"));
  TRY_ASSIGN(t.max_priority_fee_per_gas, opt_quantity(j, "maxPriorityFeePerGas"));
  TRY_ASSIGN(t.input, bytes(j, "input"));
  TRY_ASSIGN(t.chain_id, opt_u64(j, "chainId"));
  return t;
}

// Base fees keep the node's order, oldest block first. The node adds one entry for the block after
// the range, and SigningClient::fill relies on that entry being last.
std::expected<FeeHistory, std::string> fee_history_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("fee history is not an object");
  FeeHistory h;
  TRY_ASSIGN(h.oldest_block, u64(j, "oldestBlock"));
  const Json* base = field(j, "baseFeePerGas");
  if (!base || !base->is_array()) return std::unexpected("baseFeePerGas is missing");
  for (const auto& b : *base) {
    auto v = b.is_string() ? parse_quantity(b.get_ref<const std::string&>()) : std::nullopt;
    if (!v) return std::unexpected("baseFeePerGas holds a non-quantity");
    h.base_fee_per_gas.push_back(*v);
  }
  // Nodes may leave rewards out when no percentiles were asked for, so an absent or non-list value
  // gives no rows. Once a list is there, its contents are checked strictly.
  if (const Json* reward = field(j, "reward"); reward && reward->is_array()) {
    for (const auto& block : *reward) {
      std::vector<U256> row;
      if (!block.is_array()) return std::unexpected("reward holds a non-list");
      for (const auto& x : block) {
        auto v = x.is_string() ? parse_quantity(x.get_ref<const std::string&>()) : std::nullopt;
        if (!v) return std::unexpected("reward holds a non-quantity");
        row.push_back(*v);
      }
      h.reward.push_back(std::move(row));
    }
  }
  return h;
}

// Unset fields are omitted and not sent as null. A missing "to" therefore reaches the node as a
// contract creation, and a missing nonce or fee is left for the node to choose.
Json request_to_json(const TransactionRequest& r) {
  Json j = Json::object();
  if (r.from) j["from"] = r.from->to_hex();
  if (r.to) j["to"] = r.to->to_hex();
  if (r.nonce) j["nonce"] = to_quantity(*r.nonce);
  if (r.gas) j["gas"] = to_quantity(*r.gas);
  if (r.max_fee_per_gas) j["maxFeePerGas"] = to_quantity(*r.max_fee_per_gas);
  if (r.max_priority_fee_per_gas) j["maxPriorityFeePerGas"] = to_quantity(*r.max_priority_fee_per_gas);
  if (r.gas_price) j["gasPrice"] = to_quantity(*r.gas_price);
  if (r.value) j["value"] = to_quantity(*r.value);
  if (!r.data.empty()) {
    // "input" is the current name; "data" is what older nodes read. Nodes accept both when equal.
    j["input"] = to_hex_prefixed(r.data);
    j["data"] = j["input"];
  }
  if (r.chain_id) j["chainId"] = to_quantity(*r.chain_id);
  if (r.type) j["type"] = to_quantity(*r.type);
  return j;
}

}  // namespace eth
