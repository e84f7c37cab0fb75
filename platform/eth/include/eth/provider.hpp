// A JSON-RPC client for one Ethereum node over HTTP(S).
//
// Every method is a coroutine on the caller's executor and is bounded by the request timeout
// (HttpOptions); it ends with the decoded answer or a ChainError. Nothing is retried. Methods may
// be awaited concurrently from coroutines of one executor (each request has its own connection);
// the coroutines must run on one thread at a time (see http.hpp). Share a provider by shared_ptr.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "eth/errors.hpp"
#include "eth/http.hpp"
#include "eth/rpc_types.hpp"
#include "eth/transaction.hpp"
#include "eth/url.hpp"

namespace eth {

template <class T>
using ChainResult = boost::asio::awaitable<std::expected<T, ChainError>>;

struct ProviderOptions {
  HttpOptions http;                              // per-request deadline and answer size limit
  std::chrono::milliseconds poll_interval{500};  // pace of watch_transaction
};

class Provider {
 public:
  Provider(Url url, ProviderOptions options = {});
  // Parses the endpoint text; fails with the URL parser's error. Sends nothing.
  static std::expected<std::shared_ptr<Provider>, ParseError> http(std::string_view url, ProviderOptions options = {});

  const Url& url() const { return http_.url(); }
  std::chrono::milliseconds poll_interval() const { return poll_interval_; }
  void set_poll_interval(std::chrono::milliseconds interval) { poll_interval_ = interval; }

  // One JSON-RPC call; the answer's "result" member (possibly null).
  ChainResult<nlohmann::json> request(std::string method, nlohmann::json params) const;

  ChainResult<std::uint64_t> chain_id() const;
  ChainResult<std::uint64_t> block_number() const;
  ChainResult<U256> get_balance(const Address& address, BlockId block = BlockId::latest()) const;
  ChainResult<std::uint64_t> get_transaction_count(const Address& address, BlockId block = BlockId::pending()) const;
  ChainResult<Bytes> get_code(const Address& address, BlockId block = BlockId::latest()) const;
  ChainResult<U256> gas_price() const;
  ChainResult<U256> max_priority_fee_per_gas() const;
  ChainResult<FeeHistory> fee_history(std::uint64_t block_count, BlockId newest,
                                      const std::vector<double>& reward_percentiles) const;
  ChainResult<std::uint64_t> estimate_gas(const TransactionRequest& request) const;
  // Submits a signed raw transaction; answers its hash.
  ChainResult<H256> send_raw_transaction(std::span<const std::uint8_t> raw) const;
  // nullopt while the transaction is not mined (or unknown).
  ChainResult<std::optional<Receipt>> get_transaction_receipt(const H256& hash) const;
  ChainResult<std::optional<TransactionInfo>> get_transaction_by_hash(const H256& hash) const;
  // Executes the request read-only at the block (eth_call). A revert fails with a ChainError of
  // kind Node whose revert_data() holds the revert data.
  ChainResult<Bytes> call(const TransactionRequest& request, BlockId block = BlockId::latest()) const;
  ChainResult<std::vector<Log>> get_logs(const LogFilter& filter) const;

  // Polls every poll_interval() until the transaction is mined with `confirmations` blocks
  // (1: the block that holds it) and answers its receipt; answers nullopt when the node no longer
  // knows the transaction at all. Each poll is bounded by the request timeout; the wait as a whole
  // is bounded only by `max_wait` when given (ChainError kind Timeout).
  ChainResult<std::optional<Receipt>> watch_transaction(
      const H256& hash, std::uint64_t confirmations = 1,
      std::optional<std::chrono::milliseconds> max_wait = std::nullopt) const;

 private:
  HttpClient http_;
  std::chrono::milliseconds poll_interval_;
  mutable std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace eth
