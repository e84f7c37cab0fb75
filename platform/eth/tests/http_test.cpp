// The JSON-RPC provider against a scripted loopback server: answers, node errors with revert data,
// malformed answers, size limits, receipt polling, and endpoints that are down or never answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/hex.hpp"
#include "eth/provider.hpp"
#include "eth/signing_client.hpp"
#include "scripted_server.hpp"

namespace http_test {

using namespace eth_test;

// Polling at 10 ms keeps the watch tests short, and the two defaulted limits let a test ask for an
// early deadline or a small answer size.
std::shared_ptr<eth::Provider> provider_for(asio::io_context& ctx, const std::string& url,
                                            std::chrono::milliseconds timeout = 5s, std::size_t max_bytes = 1 << 20) {
  eth::ProviderOptions options;
  options.http.timeout = timeout;
  options.http.max_response_bytes = max_bytes;
  options.poll_interval = 10ms;
  return *eth::Provider::http(ctx.get_executor(), url, options);
}

// A receipt mined in block 7 with one log; its gasUsed of 0x5208 is 21000. The null
// contractAddress must not keep it from being decoded.
const char* receipt_json = R"({
  "transactionHash":"0x1111111111111111111111111111111111111111111111111111111111111111",
  "blockNumber":"0x7","blockHash":"0x2222222222222222222222222222222222222222222222222222222222222222",
  "from":"0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266","to":"0x5fbdb2315678afecb367f032d93f642f64180aa3",
  "status":"0x1","gasUsed":"0x5208","contractAddress":null,
  "logs":[{"address":"0x5fbdb2315678afecb367f032d93f642f64180aa3","topics":[
     "0x3333333333333333333333333333333333333333333333333333333333333333"],"data":"0x01","blockNumber":"0x7",
     "logIndex":"0x0","transactionHash":"0x1111111111111111111111111111111111111111111111111111111111111111"}]})";

TEST(Provider, DecodesAnswersAndSendsWellFormedRequests) {
  asio::io_context ctx;
  const auto hash = *eth::parse_h256("0x" + std::string(64, '1'));
  // The answers are handed out in sequence, so the five calls below have to be made in this order.
  ScriptedServer server(ctx, {result("0x7a69"), result("0x00c0ffee"), result(nullptr),
                              result(Json::parse(receipt_json)), result(Json::array())});
  auto p = provider_for(ctx, server.url());
  EXPECT_EQ(run(ctx, p->chain_id()), 31337u);

  eth::TransactionRequest call;
  call.to = *eth::Address::parse("0x5fbdb2315678afecb367f032d93f642f64180aa3");
  call.data = {0xab, 0xcd};
  auto out = run(ctx, p->call(call, eth::BlockId::number(5)));
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The result is data and not a number, so its leading zero byte is kept.
  EXPECT_EQ(core::to_hex(*out), "00c0ffee");

  // A null result is a normal answer and not an error: the outer value is present and the inner
  // optional is empty.
  auto none = run(ctx, p->get_transaction_receipt(hash));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  auto receipt = run(ctx, p->get_transaction_receipt(hash));
  // The message calls error() only when there is one, since reading the error of a successful
  // result is undefined.
  ASSERT_TRUE(receipt.has_value() && receipt->has_value()) << (receipt ? "" : receipt.error().display());
  EXPECT_EQ((*receipt)->block_number, 7u);
  EXPECT_EQ((*receipt)->status, 1u);
  EXPECT_EQ((*receipt)->gas_used, eth::U256(21000));
  ASSERT_EQ((*receipt)->logs.size(), 1u);
  EXPECT_EQ((*receipt)->logs[0].data, eth::Bytes{1});

  eth::LogFilter filter;
  filter.address = call.to;
  // An empty inner list leaves that topic position open and is sent as null, while a list with one
  // entry is sent as the plain hash.
  filter.topics = {{hash}, {}, {hash}};
  filter.from_block = eth::BlockId::number(7);
  auto logs = run(ctx, p->get_logs(filter));
  ASSERT_TRUE(logs.has_value());
  EXPECT_TRUE(logs->empty());

  const auto& reqs = server.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[0]["jsonrpc"], "2.0");
  EXPECT_EQ(reqs[0]["method"], "eth_chainId");
  // The call data is sent under both names, input and data. Block 5 becomes "0x5", and fields that
  // were not set are left out.
  EXPECT_EQ(reqs[1]["params"], Json::parse(R"([{"to":"0x5fbdb2315678afecb367f032d93f642f64180aa3",
                                                "input":"0xabcd","data":"0xabcd"},"0x5"])"));
  EXPECT_EQ(reqs[4]["method"], "eth_getLogs");
  EXPECT_EQ(reqs[4]["params"][0]["topics"],
            Json::array({eth::to_hex_prefixed(hash), nullptr, eth::to_hex_prefixed(hash)}));
  EXPECT_EQ(reqs[4]["params"][0]["fromBlock"], "0x7");
  EXPECT_FALSE(reqs[4]["params"][0].contains("toBlock"));
}

TEST(Provider, ReportsNodeErrorsAndMalformedAnswers) {
  struct Case {
    const char* name;
    Answer answer;
    eth::ChainError::Kind kind;
    std::string display;  // after "chain ... (eth_chainId): "
  };
  const std::string big(4096, ' ');
  // The kinds follow how far the exchange got: Http when the transfer fails, has a bad status or
  // grows too large, BadResponse when the body arrives but cannot be used, Node when it is a
  // proper answer that carries an error. The first request has id 1, so 99 is foreign.
  const std::vector<Case> cases = {
      {"node error", raw(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"method not found"}})"),
       eth::ChainError::Kind::Node, "chain node returned an error (eth_chainId): code -32601: method not found"},
      {"status 500 without JSON", raw(500, "Internal Server Error"), eth::ChainError::Kind::Http,
       "chain request failed (eth_chainId): unexpected HTTP status: 500 from http://127.0.0.1:PORT"},
      {"not JSON", raw(200, "<html>"), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer is not a JSON-RPC object"},
      {"foreign id", raw(200, R"({"jsonrpc":"2.0","id":99,"result":"0x1"})"), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer's id does not match the request"},
      {"no result", raw(200, R"({"jsonrpc":"2.0","id":1})"), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer has no result"},
      {"not a quantity", result("0xzz"), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): result is not a quantity: \"0xzz\""},
      {"too large", raw(200, big), eth::ChainError::Kind::Http,
       "chain request failed (eth_chainId): response too large: http://127.0.0.1:PORT: more than 1024 bytes"},
  };
  for (const auto& c : cases) {
    asio::io_context ctx;
    ScriptedServer server(ctx, {c.answer});
    // With a limit of 1024 bytes the 4096 blanks trip the size check before they could be refused
    // as JSON.
    auto p = provider_for(ctx, server.url(), 5s, 1024);
    auto r = run(ctx, p->chain_id());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    std::string want = c.display;
    // The port is known only once the server exists, so the placeholder is filled in here.
    if (auto at = want.find("PORT"); at != std::string::npos) want.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(r.error().display(), want) << c.name;
  }
}

TEST(Provider, RevertDataOfARejectedCall) {
  asio::io_context ctx;
  // Ids count up within one provider, so the second answer must carry 2. The two answers differ in
  // that just the first has data.
  ScriptedServer server(ctx, {raw(200, R"({"jsonrpc":"2.0","id":1,"error":{"code":3,
      "message":"execution reverted: custom error 0xb07e3bc4","data":"0xb07e3bc4"}})"),
                              raw(200, R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"out of gas"}})")});
  auto p = provider_for(ctx, server.url());
  auto r = run(ctx, p->call(eth::TransactionRequest{}));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().revert_data().has_value());
  EXPECT_EQ(core::to_hex(*r.error().revert_data()), "b07e3bc4");
  // The data is printed in its JSON form, hence the quotes around it.
  EXPECT_EQ(r.error().display(),
            "chain node returned an error (eth_call): code 3: execution reverted: custom error 0xb07e3bc4, data: "
            "\"0xb07e3bc4\"");
  ASSERT_TRUE(r.error().node_error().has_value());
  EXPECT_EQ(r.error().node_error()->code, 3);
  // A node error without data is still an error, but it has no revert bytes, so the optional must
  // be checked before use.
  auto no_data = run(ctx, p->call(eth::TransactionRequest{}));
  ASSERT_FALSE(no_data.has_value());
  EXPECT_FALSE(no_data.error().revert_data().has_value());
}

// The null blockNumber marks a transaction that the node knows but has not mined.
const Json pending_tx = Json::parse(R"({"hash":"0x1111111111111111111111111111111111111111111111111111111111111111",
    "type":"0x2","nonce":"0x0","blockNumber":null,"from":"0xf39fd6e51aad88f6f4ce6ab8827279cfffb92266",
    "to":null,"value":"0x0","gas":"0x5208","maxFeePerGas":"0x1","maxPriorityFeePerGas":"0x1","input":"0x",
    "chainId":"0x7a69"})");

// Answers a receipt query with the n-th of `receipts` (the last one from then on) and a transaction
// lookup with `tx`.
Answer by_method(std::vector<Json> receipts, Json tx, std::shared_ptr<int> receipt_queries) {
  // Captures by copy, so the answer stays valid after this function returns. The counter sits
  // behind a shared pointer, so the many copies in an answer list count together.
  return [=](const Json& req) {
    Json value = tx;
    if (req["method"] == "eth_getTransactionReceipt") {
      const auto n = static_cast<std::size_t>((*receipt_queries)++);
      // The index stops at the last entry, so a single null stands for a receipt that never comes.
      // The list must not be empty, since size() - 1 would wrap.
      value = receipts[std::min(n, receipts.size() - 1)];
    }
    return std::optional(std::pair{200u, Json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", value}}.dump()});
  };
}

TEST(Provider, WatchPollsUntilMinedOrGone) {
  const auto hash = *eth::parse_h256("0x" + std::string(64, '1'));
  struct Case {
    const char* name;
    std::vector<Json> receipts;
    Json tx;
    std::optional<std::chrono::milliseconds> max_wait;
    std::optional<std::uint64_t> mined_in;  // the receipt's block; nullopt: the transaction is gone
    int receipt_queries;                    // at least
    bool times_out = false;
  };
  // While there is no receipt, the transaction lookup decides: null means gone and ends the watch
  // with an empty value, a pending one means polling on. The first case has three nulls before the
  // receipt, hence four queries. With polls 10 ms apart, a wait of 100 ms leaves the last case
  // room for at least three.
  const Case cases[] = {
      {"mined at the fourth query", {nullptr, nullptr, nullptr, Json::parse(receipt_json)}, pending_tx, {}, 7, 4},
      {"gone", {nullptr}, nullptr, {}, {}, 1},
      {"pending past the wait", {nullptr}, pending_tx, 100ms, {}, 3, true},
  };
  for (const auto& c : cases) {
    asio::io_context ctx;
    auto queries = std::make_shared<int>(0);
    // Far more answers than the watches should need, so that the script does not run out while one
    // is still polling.
    std::vector<Answer> answers(1000, by_method(c.receipts, c.tx, queries));
    ScriptedServer server(ctx, answers);
    auto p = provider_for(ctx, server.url());
    auto r = run(ctx, p->watch_transaction(hash, 1, c.max_wait));
    if (c.times_out) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().kind(), eth::ChainError::Kind::Timeout) << c.name;
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
      ASSERT_EQ(r->has_value(), c.mined_in.has_value()) << c.name;
      if (c.mined_in) {
        EXPECT_EQ((*r)->block_number, *c.mined_in) << c.name;
      }
    }
    // A lower bound, because the number of polls that fit into the wait depends on timing.
    EXPECT_GE(*queries, c.receipt_queries) << c.name;
  }
}

// A transaction that the node takes but mines a moment after its first receipt query: the watch
// asks again within milliseconds, not one whole interval later, and asks whether the node still
// knows the transaction only once in that first interval.
TEST(Provider, WatchAsksAgainSoonAfterTheFirstQueryOfAFreshTransaction) {
  const auto hash = *eth::parse_h256("0x" + std::string(64, '1'));
  asio::io_context ctx;
  auto queries = std::make_shared<int>(0);
  std::vector<Answer> answers(10, by_method({nullptr, Json::parse(receipt_json)}, pending_tx, queries));
  ScriptedServer server(ctx, answers);
  eth::ProviderOptions options;
  options.http.timeout = 5s;
  // With an hour between polls, a watch that waited for the interval could not finish within the
  // 20 s limit below.
  options.poll_interval = 1h;
  auto p = *eth::Provider::http(ctx.get_executor(), server.url(), options);
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer limit(ctx, 20s);
  auto r =
      run(ctx, [&]() -> asio::awaitable<std::optional<std::expected<std::optional<eth::Receipt>, eth::ChainError>>> {
        // The operator ends with whichever side finishes first and cancels the other. Index 0 is
        // the watch, so an empty optional means that the limit won. The lambda holds references to
        // locals, which outlive it because run() returns before they go.
        auto raced = co_await (p->watch_transaction(hash) || limit.async_wait(asio::use_awaitable));
        if (raced.index() != 0) co_return std::nullopt;
        co_return std::move(std::get<0>(raced));
      }());
  ASSERT_TRUE(r.has_value()) << "the watch waited for the interval";
  ASSERT_TRUE(r->has_value()) << r->error().display();
  ASSERT_TRUE(r->value().has_value());
  EXPECT_EQ(*queries, 2);
  // The three requests are a receipt query, one lookup of the transaction and the receipt query
  // that succeeds.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[1]["method"], "eth_getTransactionByHash");
}

TEST(Provider, EndpointThatIsDownFailsAtOnce) {
  asio::io_context ctx;
  // A socket bound to the port but not listening: connections are refused, and no other process
  // can take the port while the test holds it.
  tcp::socket bound(ctx);
  bound.open(tcp::v4());
  // Port 0 lets the system pick a free port, which is read back below.
  bound.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = bound.local_endpoint().port();
  auto p = provider_for(ctx, "http://127.0.0.1:" + std::to_string(port), 10s);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(ctx, p->chain_id());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), eth::ChainError::Kind::Http);
  ASSERT_TRUE(r.error().http_error().has_value());
  EXPECT_EQ(r.error().http_error()->kind(), eth::HttpError::Kind::Connect);
  EXPECT_TRUE(r.error().display().starts_with("chain request failed (eth_chainId): cannot connect: http://127.0.0.1:"))
      << r.error().display();
  // Staying under the 10 s timeout shows that the refused connection ended the call, not the
  // deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Provider, EndpointThatNeverAnswersTimesOut) {
  asio::io_context ctx;
  ScriptedServer server(ctx, {silent()});
  auto p = provider_for(ctx, server.url(), 300ms);
  const auto start = std::chrono::steady_clock::now();
  auto r = run(ctx, p->chain_id());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().http_error().has_value());
  EXPECT_EQ(r.error().http_error()->kind(), eth::HttpError::Kind::Timeout);
  EXPECT_EQ(r.error().display(), "chain request failed (eth_chainId): request timed out: no answer from " +
                                     server.url() + " within 300 ms (reading the answer)");
  // Slightly under the 300 ms timeout, to leave room for the precision of timers and clocks.
  EXPECT_GE(elapsed, 290ms);
  EXPECT_LT(elapsed, 30s);  // generous: bounded by the deadline, not by the server
}

TEST(SigningClient, RefusesAForeignSenderOrChainBeforeSendingAnything) {
  asio::io_context ctx;
  // The script is empty because no request is expected. The server is there to record what
  // arrives, and the last check shows that nothing did.
  ScriptedServer server(ctx, {});
  auto wallet = eth::Wallet::from_hex("0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80");
  ASSERT_TRUE(wallet.has_value());
  eth::SigningClient client(provider_for(ctx, server.url()), wallet->with_chain_id(31337));
  struct Case {
    const char* name;
    eth::TransactionRequest request;
    const char* error;
  };
  eth::TransactionRequest foreign_sender;
  foreign_sender.from = *eth::Address::parse("0x000000000000000000000000000000000000aaaa");
  eth::TransactionRequest foreign_chain;
  foreign_chain.chain_id = 1;
  // Each request sets one of the two fields and leaves the other unset, so each refusal is
  // provoked on its own.
  const Case cases[] = {
      {"sender", foreign_sender, "signing failed: the request's sender is not the wallet's address"},
      {"chain", foreign_chain, "signing failed: the request is for chain 1, the wallet signs for chain 31337"},
  };
  for (const auto& c : cases) {
    auto r = run(ctx, client.send_transaction(c.request));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), eth::ChainError::Kind::Signing);
    EXPECT_EQ(r.error().display(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Provider, RejectsEndpointTextThatIsNotAUrl) {
  asio::io_context ctx;
  // The URL is examined when the provider is made, so a bad one fails here although ctx is never
  // run.
  auto p = eth::Provider::http(ctx.get_executor(), "not a url");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().display(), "invalid RPC endpoint URL: expected an http:// or https:// URL");
  // A well-formed URL with nothing behind it still makes a provider; nothing is sent yet.
  EXPECT_TRUE(eth::Provider::http(ctx.get_executor(), "http://127.0.0.1:1").has_value());
}

}  // namespace http_test
