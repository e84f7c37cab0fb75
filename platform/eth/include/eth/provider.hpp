// A JSON-RPC client for one Ethereum node over HTTP(S).
//
// The provider runs its exchanges with the node on its own strand of the process pool given at
// construction. Its public methods may be called from any thread and awaited from coroutines on
// any executor: each request is posted to the provider's strand and the caller resumes on its own
// executor with the answer. Every request is bounded by the request timeout (HttpOptions) and ends
// with the decoded answer or a ChainError; nothing is retried, except that a call meeting a
// kept-alive connection the node had closed is sent once more on a new one (http/client.hpp):
// reads are idempotent and a signed raw transaction applies at most once. Calls reuse one kept-alive
// connection to the node. Answers are parsed with a depth limit and a size cap, and what the node says reaches
// error texts only stripped of control characters and cut short (eth/node_text.hpp). Share a
// provider by shared_ptr and keep it alive until its calls end.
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

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "eth/errors.hpp"
#include "eth/rpc_types.hpp"
#include "eth/transaction.hpp"
#include "eth/url.hpp"
#include "http/client.hpp"

namespace eth {

using HttpOptions = http::Options;

template <class T>
using ChainResult = boost::asio::awaitable<std::expected<T, ChainError>>;

struct ProviderOptions {
  HttpOptions http;                              // per-request deadline and answer size limit
  std::chrono::milliseconds poll_interval{500};  // pace of watch_transaction
};

class Provider {
 public:
  static constexpr std::chrono::milliseconds kFirstFollowUp{5};

  // `pool`: the process pool (or a test's io_context); the provider takes a strand of it.
  Provider(boost::asio::any_io_executor pool, Url url, ProviderOptions options = {});
  // Parses the endpoint text; fails with the URL parser's error. Sends nothing.
  static std::expected<std::shared_ptr<Provider>, ParseError> http(boost::asio::any_io_executor pool,
                                                                   std::string_view url, ProviderOptions options = {});

  const Url& url() const { return http_.url(); }
  std::chrono::milliseconds poll_interval() const { return std::chrono::milliseconds(poll_interval_ms_.load()); }
  void set_poll_interval(std::chrono::milliseconds interval) { poll_interval_ms_.store(interval.count()); }

  // One JSON-RPC call; the answer's "result" member (possibly null). Runs on the provider's strand.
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

  // Polls until the transaction is mined with `confirmations` blocks (1: the block that holds it)
  // and answers its receipt; answers nullopt when the node no longer knows the transaction at all.
  // The receipt is asked for at once, then after kFirstFollowUp and steps twice as long each until
  // the first poll_interval() is over (a development chain mines a block within milliseconds of
  // taking the transaction, just after the first answer), then every poll_interval(). Whether
  // the node still knows the transaction is asked at the first poll and at each interval. Each
  // poll is bounded by the request timeout; the wait as a whole is bounded only by `max_wait`
  // when given (ChainError kind Timeout).
  ChainResult<std::optional<Receipt>> watch_transaction(
      const H256& hash, std::uint64_t confirmations = 1,
      std::optional<std::chrono::milliseconds> max_wait = std::nullopt) const;

 private:
  ChainResult<nlohmann::json> exchange(std::string method, nlohmann::json params) const;

  boost::asio::strand<boost::asio::any_io_executor> strand_;
  http::Client http_;
  std::atomic<std::chrono::milliseconds::rep> poll_interval_ms_;
  mutable std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace eth
