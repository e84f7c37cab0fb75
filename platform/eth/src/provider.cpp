/*
 * Speaks JSON-RPC to an Ethereum node over HTTP. A query builds its parameters and awaits request,
 * which runs exchange on the provider's strand; exchange numbers the call, posts it and separates
 * transport, node and format errors. The query then converts the JSON result, and a result of the
 * wrong shape becomes a bad-response error. watch_transaction combines several queries into a
 * polling loop on the caller's executor.
 */
#include "eth/provider.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "eth/node_text.hpp"

namespace eth {

namespace asio = boost::asio;
using Json = nlohmann::json;

namespace {

// What of a node's error message is kept; its display is cut shorter still.
constexpr std::size_t kNodeMessageLimit = 4096;

// Accepts only a string that parses as a quantity; a plain JSON number is refused. The error
// quotes at most 100 bytes of the offending value, plus an ellipsis.
std::expected<U256, ChainError> as_quantity(const std::string& method, const Json& j) {
  if (j.is_string()) {
    if (auto v = parse_quantity(j.get_ref<const std::string&>())) return *v;
  }
  return std::unexpected(ChainError::bad_response(method, "result is not a quantity: " + node_json_text(j, 100)));
}

// Goes through the wide type first, so a value that is too large is reported differently from one
// that is malformed.
std::expected<std::uint64_t, ChainError> as_u64(const std::string& method, const Json& j) {
  auto v = as_quantity(method, j);
  if (!v) return std::unexpected(v.error());
  auto small = to_u64(*v);
  if (!small) return std::unexpected(ChainError::bad_response(method, "result does not fit in 64 bits"));
  return *small;
}

std::expected<Bytes, ChainError> as_bytes(const std::string& method, const Json& j) {
  if (j.is_string()) {
    if (auto v = parse_hex_bytes(j.get_ref<const std::string&>())) return *v;
  }
  return std::unexpected(ChainError::bad_response(method, "result is not hexadecimal data"));
}

}  // namespace

Provider::Provider(asio::any_io_executor pool, Url url, ProviderOptions options)
    : strand_(asio::make_strand(std::move(pool))),
      http_(std::move(url), options.http),
      poll_interval_ms_(options.poll_interval.count()) {}

std::expected<std::shared_ptr<Provider>, ParseError> Provider::http(asio::any_io_executor pool, std::string_view url,
                                                                    ProviderOptions options) {
  auto parsed = Url::parse(url);
  // Keeps the parser's cause but puts it under a title that names the RPC endpoint.
  if (!parsed) return std::unexpected(ParseError("invalid RPC endpoint URL", parsed.error().cause()));
  return std::make_shared<Provider>(std::move(pool), std::move(*parsed), options);
}

ChainResult<Json> Provider::request(std::string method, Json params) const {
  // The exchange runs on the provider's strand; the caller resumes on its own executor.
  auto result = co_await asio::co_spawn(strand_, exchange(std::move(method), std::move(params)), asio::use_awaitable);
  co_return result;
}

ChainResult<Json> Provider::exchange(std::string method, Json params) const {
  // The atomic increment gives overlapping calls different ids.
  const std::uint64_t id = next_id_.fetch_add(1);
  // method is copied, not moved, because the error paths below still name it.
  Json body = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  // The replace handler substitutes invalid UTF-8 in the parameters, where the default would make
  // dump throw.
  auto res = co_await http_.post_json(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!res) co_return std::unexpected(ChainError::http(method, std::move(res.error())));
  // Integer division keeps the hundreds: 204 gives 2 and passes, 404 gives 4. The verdict is only
  // stored here, because a body with a JSON-RPC error explains a failure better than the status
  // does.
  const bool ok_status = res->status / 100 == 2;
  auto parsed = parse_answer(res->body, http_.options().max_response_bytes);
  // The parsed tree owns its data, so the raw body, possibly as large as the response limit, is
  // released before the tree is processed.
  res->body.clear();
  res->body.shrink_to_fit();
  if (!parsed || !parsed->is_object()) {
    // With no JSON object to explain the failure, a bad status says more than the complaint about
    // the body's format.
    if (!ok_status) {
      co_return std::unexpected(ChainError::http(
          method, HttpError(HttpError::Kind::Status, fmt::format("{} from {}", res->status, url().display()))));
    }
    co_return std::unexpected(
        ChainError::bad_response(method, parsed ? std::string("the answer is not a JSON-RPC object") : parsed.error()));
  }
  Json answer = std::move(*parsed);
  // Looked at before the status and the id, so the node's own reason wins even under a failing
  // status or with a null id. An error member that is null counts as absent.
  if (auto err = answer.find("error"); err != answer.end() && !err->is_null()) {
    NodeError e;
    if (err->is_object()) {
      // A field that is missing or of the wrong type leaves the default in e, so a malformed error
      // object is still reported as a node error.
      if (auto c = err->find("code"); c != err->end() && c->is_number_integer()) e.code = c->get<std::int64_t>();
      if (auto m = err->find("message"); m != err->end() && m->is_string())
        e.message = node_text(m->get_ref<const std::string&>(), kNodeMessageLimit);
      // Moved over uncut, since revert_data may have to decode it later; only its display is
      // shortened.
      if (auto d = err->find("data"); d != err->end() && !d->is_null()) e.data = std::move(*d);
    } else {
      // An error that is not an object, such as a bare string, is kept as its JSON text.
      e.message = node_json_text(*err, kNodeMessageLimit);
    }
    co_return std::unexpected(ChainError::node(method, std::move(e)));
  }
  // A result is not accepted under a failing status, even if the body is otherwise well formed.
  if (!ok_status) {
    co_return std::unexpected(ChainError::http(
        method, HttpError(HttpError::Kind::Status, fmt::format("{} from {}", res->status, url().display()))));
  }
  auto result = answer.find("result");
  if (result == answer.end()) co_return std::unexpected(ChainError::bad_response(method, "the answer has no result"));
  // JSON values are compared, so a request with id 7 is not matched by an answer with the string
  // "7".
  if (auto got = answer.find("id"); got == answer.end() || *got != Json(id)) {
    co_return std::unexpected(ChainError::bad_response(method, "the answer's id does not match the request"));
  }
  co_return std::move(*result);
}

ChainResult<std::uint64_t> Provider::chain_id() const {
  auto r = co_await request("eth_chainId", Json::array());
  if (!r) co_return std::unexpected(r.error());
  co_return as_u64("eth_chainId", *r);
}

ChainResult<std::uint64_t> Provider::block_number() const {
  auto r = co_await request("eth_blockNumber", Json::array());
  if (!r) co_return std::unexpected(r.error());
  co_return as_u64("eth_blockNumber", *r);
}

ChainResult<U256> Provider::get_balance(const Address& address, BlockId block) const {
  Json params = Json::array({address.to_hex(), block.to_json()});
  auto r = co_await request("eth_getBalance", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  co_return as_quantity("eth_getBalance", *r);
}

ChainResult<std::uint64_t> Provider::get_transaction_count(const Address& address, BlockId block) const {
  Json params = Json::array({address.to_hex(), block.to_json()});
  auto r = co_await request("eth_getTransactionCount", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  co_return as_u64("eth_getTransactionCount", *r);
}

ChainResult<Bytes> Provider::get_code(const Address& address, BlockId block) const {
  Json params = Json::array({address.to_hex(), block.to_json()});
  auto r = co_await request("eth_getCode", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  co_return as_bytes("eth_getCode", *r);
}

ChainResult<U256> Provider::gas_price() const {
  auto r = co_await request("eth_gasPrice", Json::array());
  if (!r) co_return std::unexpected(r.error());
  co_return as_quantity("eth_gasPrice", *r);
}

ChainResult<U256> Provider::max_priority_fee_per_gas() const {
  auto r = co_await request("eth_maxPriorityFeePerGas", Json::array());
  if (!r) co_return std::unexpected(r.error());
  co_return as_quantity("eth_maxPriorityFeePerGas", *r);
}

ChainResult<FeeHistory> Provider::fee_history(std::uint64_t block_count, BlockId newest,
                                              const std::vector<double>& reward_percentiles) const {
  // The block count goes out as a hex quantity, the percentiles as plain JSON numbers.
  Json params = Json::array({to_quantity(block_count), newest.to_json(), Json(reward_percentiles)});
  auto r = co_await request("eth_feeHistory", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  auto h = fee_history_from_json(*r);
  if (!h) co_return std::unexpected(ChainError::bad_response("eth_feeHistory", h.error()));
  co_return std::move(*h);
}

ChainResult<std::uint64_t> Provider::estimate_gas(const TransactionRequest& request_) const {
  // No block is passed, so the node chooses the state it estimates against.
  Json params = Json::array({request_to_json(request_)});
  auto r = co_await request("eth_estimateGas", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  co_return as_u64("eth_estimateGas", *r);
}

// The hash only says that the node took the transaction, not that it was mined; watch_transaction
// can follow it from there.
ChainResult<H256> Provider::send_raw_transaction(std::span<const std::uint8_t> raw) const {
  Json params = Json::array({to_hex_prefixed(raw)});
  auto r = co_await request("eth_sendRawTransaction", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  if (r->is_string()) {
    if (auto h = parse_h256(r->get_ref<const std::string&>())) co_return *h;
  }
  co_return std::unexpected(ChainError::bad_response("eth_sendRawTransaction", "result is not a transaction hash"));
}

ChainResult<std::optional<Receipt>> Provider::get_transaction_receipt(const H256& hash) const {
  Json params = Json::array({to_hex_prefixed(hash)});
  auto r = co_await request("eth_getTransactionReceipt", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  // Null is a normal answer, for a transaction that is still pending as well as for an unknown
  // one; get_transaction_by_hash tells the two apart.
  if (r->is_null()) co_return std::optional<Receipt>();
  auto receipt = receipt_from_json(*r);
  if (!receipt) co_return std::unexpected(ChainError::bad_response("eth_getTransactionReceipt", receipt.error()));
  co_return std::optional<Receipt>(std::move(*receipt));
}

ChainResult<std::optional<TransactionInfo>> Provider::get_transaction_by_hash(const H256& hash) const {
  Json params = Json::array({to_hex_prefixed(hash)});
  auto r = co_await request("eth_getTransactionByHash", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  // Null means that the node does not know the hash, which is reported as an empty value and not
  // as an error.
  if (r->is_null()) co_return std::optional<TransactionInfo>();
  auto tx = transaction_from_json(*r);
  if (!tx) co_return std::unexpected(ChainError::bad_response("eth_getTransactionByHash", tx.error()));
  co_return std::optional<TransactionInfo>(std::move(*tx));
}

ChainResult<Bytes> Provider::call(const TransactionRequest& request_, BlockId block) const {
  Json params = Json::array({request_to_json(request_), block.to_json()});
  auto r = co_await request("eth_call", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  co_return as_bytes("eth_call", *r);
}

ChainResult<std::vector<Log>> Provider::get_logs(const LogFilter& filter) const {
  Json params = Json::array({filter.to_json()});
  auto r = co_await request("eth_getLogs", std::move(params));
  if (!r) co_return std::unexpected(r.error());
  if (!r->is_array()) co_return std::unexpected(ChainError::bad_response("eth_getLogs", "result is not a list"));
  std::vector<Log> logs;
  for (const auto& j : *r) {
    auto log = log_from_json(j);
    // One malformed entry fails the whole query, so a caller never mistakes a partial list for the
    // full one.
    if (!log) co_return std::unexpected(ChainError::bad_response("eth_getLogs", log.error()));
    logs.push_back(std::move(*log));
  }
  co_return logs;
}

// Ends with the receipt once it has enough confirmations, with an empty value when the node knows
// neither receipt nor transaction, or with an error. Without max_wait it polls for as long as the
// node still knows the transaction. hash is a reference and has to stay alive throughout.
ChainResult<std::optional<Receipt>> Provider::watch_transaction(
    const H256& hash, std::uint64_t confirmations, std::optional<std::chrono::milliseconds> max_wait) const {
  using namespace std::chrono_literals;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  const auto start = std::chrono::steady_clock::now();
  const auto interval = poll_interval();
  // Within the first interval: short follow-ups, each twice the one before, up to the interval.
  std::chrono::milliseconds follow_up = kFirstFollowUp, asked_at{0};
  while (true) {
    // asked_at adds up the planned waits, not the time the requests take, so slow answers do not
    // shorten the phase of quick follow-ups.
    const bool settling = asked_at < interval;
    auto receipt = co_await get_transaction_receipt(hash);
    if (!receipt) co_return std::unexpected(receipt.error());
    // A receipt without a block number is treated as not mined yet and leads to another round.
    if (*receipt && (*receipt)->block_number) {
      // The receipt itself proves the first confirmation, so 0 and 1 need no query for the head.
      if (confirmations <= 1) co_return std::move(*receipt);
      auto head = co_await block_number();
      if (!head) co_return std::unexpected(head.error());
      // The block with the transaction counts as the first confirmation: mined in block 100 with 3
      // required, it is done at head 102, as 102 + 1 >= 100 + 3. Adding on both sides avoids an
      // unsigned underflow when the reported head is behind the receipt's block.
      if (*head + 1 >= *(*receipt)->block_number + confirmations) co_return std::move(*receipt);
    } else if (!*receipt && !(settling && asked_at > 0ms)) {
      // Asked in the first round and again once a full interval has passed; the quick follow-ups
      // in between skip this second query. A hash unknown at one of these checks ends the watch.
      auto tx = co_await get_transaction_by_hash(hash);
      if (!tx) co_return std::unexpected(tx.error());
      if (!*tx) co_return std::optional<Receipt>();
    }
    // Checked after the queries and before the sleep: even a max_wait of zero asks once, and the
    // last sleep can carry the watch past max_wait.
    if (max_wait && std::chrono::steady_clock::now() - start >= *max_wait) {
      co_return std::unexpected(ChainError::timeout(
          fmt::format("transaction {} not mined within {} ms", to_hex_prefixed(hash), max_wait->count())));
    }
    auto wait = interval;
    if (settling) {
      // The minimum makes the follow-ups land exactly on the interval. With a first follow-up of
      // 500 ms and an interval of 4 s, the rounds start after waits totalling 0, 0.5, 1.5, 3.5 and
      // 4 s, then every 4 s.
      wait = std::min(follow_up, interval - asked_at);
      follow_up *= 2;
    }
    asked_at += wait;
    timer.expires_after(wait);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

}  // namespace eth
