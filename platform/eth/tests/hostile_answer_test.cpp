// Chain nodes are outside parties: answers nested without end, huge texts and control characters
// in what a node says must end as short, clean error values, never as a crash or a forged log
// line. Also: provider calls made from many threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "eth/node_text.hpp"
#include "eth/provider.hpp"
#include "scripted_server.hpp"

namespace hostile_answer_test {

using namespace eth_test;

// nested(3, "[", "", "]") gives [[[]]], three levels deep.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string out;
  out.reserve(depth * (open.size() + close.size()) + inner.size());
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// The id is fixed at 1, which a fresh provider gives its first request. A second call on the same
// provider would find that the id does not match.
std::string answer_with(std::string_view member) { return R"({"jsonrpc":"2.0","id":1,)" + std::string(member) + "}"; }

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed, and without the cast bytes above 0x7f would be negative and count as
    // controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are control characters too, encoded as C2 followed by 80 to 9F. C2 A0, a
    // no-break space, does not count.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::shared_ptr<eth::Provider> provider_on(asio::any_io_executor ex, const std::string& url) {
  eth::ProviderOptions options;
  options.http.timeout = 10s;
  // 4 MiB leaves room for the case with 2 MiB of text, so that the shortening is tested and not
  // the size limit.
  options.http.max_response_bytes = 4 << 20;
  return *eth::Provider::http(std::move(ex), url, options);
}

TEST(HostileAnswer, DeepSizedOrDirtyAnswersEndAsShortCleanErrors) {
  const std::string deep = nested(100'000, "[", "", "]");
  const std::string deep_objects = nested(100'000, R"({"a":)", "1", "}");
  // Once cleaned, ESC, BEL, U+0085 and DEL are gone and CR and LF are a space each, so the rest
  // stays on one line with two spaces before INFO.
  const std::string dirty = "\x1b[31mreverted\x07\r\nINFO forged line\xC2\x85\x7f end";
  struct Case {
    const char* name;
    std::string body;
    eth::ChainError::Kind kind;
    std::string display;  // exact, or empty to check only the bounds
  };
  // The envelope and the error object are two levels themselves: 254 arrays make 256 and are kept,
  // 255 make 257 and are refused. Brackets in a string add no depth, and the escaped quote and
  // backslash behind them check that the end of the string is found correctly. dump() turns the
  // dirty text into a valid JSON string, so its controls reach the provider through parsing.
  const std::vector<Case> cases = {
      {"result nested 100,000 levels", answer_with(R"("result":)" + deep), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer nests deeper than 256 levels"},
      {"error.data nested 100,000 levels", answer_with(R"("error":{"code":3,"message":"x","data":)" + deep + "}"),
       eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer nests deeper than 256 levels"},
      {"error.data of 100,000 nested objects",
       answer_with(R"("error":{"code":3,"message":"x","data":)" + deep_objects + "}"),
       eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer nests deeper than 256 levels"},
      {"100,000 unclosed brackets", std::string(100'000, '['), eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer nests deeper than 256 levels"},
      {"brackets inside strings do not count",
       answer_with(R"("error":{"code":3,"message":")" + std::string(1000, '[') + R"(\"\\"})"),
       eth::ChainError::Kind::Node, ""},
      {"data at the depth limit is kept",
       answer_with(R"("error":{"code":3,"message":"m","data":)" + nested(254, "[", "", "]") + "}"),
       eth::ChainError::Kind::Node,
       "chain node returned an error (eth_chainId): code 3: m, data: " + nested(254, "[", "", "]")},
      {"one level more is refused",
       answer_with(R"("error":{"code":3,"message":"m","data":)" + nested(255, "[", "", "]") + "}"),
       eth::ChainError::Kind::BadResponse,
       "unexpected answer from the chain node (eth_chainId): the answer nests deeper than 256 levels"},
      {"control characters in the message",
       answer_with(R"("error":{"code":-32000,"message":)" + nlohmann::json(dirty).dump() + "}"),
       eth::ChainError::Kind::Node,
       "chain node returned an error (eth_chainId): code -32000: [31mreverted  INFO forged line end"},
      {"control characters in the data",
       answer_with(R"("error":{"code":3,"message":"m","data":{"why":)" + nlohmann::json(dirty).dump() + "}}"),
       eth::ChainError::Kind::Node,
       R"(chain node returned an error (eth_chainId): code 3: m, data: {"why":"[31mreverted  INFO forged line end"})"},
      {"an error that is a bare string", answer_with(R"("error":)" + nlohmann::json(dirty).dump()),
       eth::ChainError::Kind::Node,
       R"(chain node returned an error (eth_chainId): code 0: "[31mreverted  INFO forged line end")"},
      {"a 1 MB message and 1 MB of data",
       answer_with(R"("error":{"code":3,"message":")" + std::string(1 << 20, 'm') + R"(","data":[")" +
                   std::string(1 << 20, 'd') + R"("]})"),
       eth::ChainError::Kind::Node, ""},
  };
  for (const auto& c : cases) {
    asio::io_context ctx;
    ScriptedServer server(ctx, {raw(200, c.body)});
    auto p = provider_on(ctx.get_executor(), server.url());
    auto r = run(ctx, p->chain_id());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().display().substr(0, 200);
    const std::string shown = r.error().display();
    if (!c.display.empty()) {
      EXPECT_EQ(shown, c.display) << c.name;
    }
    EXPECT_LT(shown.size(), 1200u) << c.name;
    EXPECT_LT(r.error().debug().size(), 1400u) << c.name;
    EXPECT_FALSE(has_control(shown)) << c.name;
  }
}

TEST(HostileAnswer, RevertDataSurvivesTheCleaning) {
  asio::io_context ctx;
  ScriptedServer server(
      ctx, {raw(200, answer_with(R"("error":{"code":3,"message":"execution reverted","data":"0x08c379a0"})"))});
  auto p = provider_on(ctx.get_executor(), server.url());
  auto r = run(ctx, p->call(eth::TransactionRequest{}));
  ASSERT_FALSE(r.has_value());
  ASSERT_TRUE(r.error().revert_data().has_value());
  // The hex text in error.data has become bytes. The extra parentheses keep the commas in the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(*r.error().revert_data(), (eth::Bytes{0x08, 0xc3, 0x79, 0xa0}));
}

TEST(NodeText, StripsControlsAndCutsAtCharacterBoundaries) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  // The explicit length of 16 keeps the text behind the embedded NUL, and the literals are split
  // so that a hex escape does not swallow the letter after it. Invalid UTF-8 turns into one U+FFFD
  // per byte here. The limit counts bytes of kept text, with the dots added on top: two é are 4
  // bytes, so a limit of 3 keeps one.
  const std::vector<Case> cases = {
      {"plain", 512, "plain"},
      {"a\tb\nc\rd", 512, "a b c d"},
      {std::string("nul\0bel\x07"
                   "esc\x1b"
                   "del\x7f",
                   16),
       512, "nulbelescdel"},
      {"c1\xC2\x80\xC2\x85\xC2\x9F"
       "end",
       512, "c1end"},
      {"latin \xC2\xA0\xC3\xA9", 512, "latin \xC2\xA0\xC3\xA9"},  // U+00A0 and é are kept
      {"bad \xFF\xC0\xAF utf8", 512, "bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD utf8"},
      {"surrogate \xED\xA0\x80", 512, "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"abcdef", 3, "abc..."},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9..."},  // never half a character
  };
  for (const auto& c : cases) EXPECT_EQ(eth::node_text(c.in, c.limit), c.out) << c.in;
}

TEST(NodeText, JsonFormIsBoundedAndWalksDeepTreesWithoutRecursion) {
  // A tree far deeper than any parsed answer can be, built here by hand.
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 0; i < 100'000; ++i) deep = nlohmann::json::array({std::move(deep)});
  const std::string shown = eth::node_json_text(deep, 64);
  // The text is full after 64 opening brackets, long before the innermost array is reached.
  EXPECT_EQ(shown, std::string(64, '[') + "...");

  struct Case {
    nlohmann::json value;
    std::size_t limit;
    std::string out;
  };
  // Strings lose their controls and the quote in a key is escaped again. [1,2,3 is exactly 6 bytes
  // and fits. A string may be cut inside, but a number that does not fit is dropped whole, since
  // 123... would read as another value.
  const std::vector<Case> cases = {
      {nlohmann::json::parse(R"({"a":[1,true,null,"x\u0007y"],"b\"":{}})"), 512,
       R"({"a":[1,true,null,"xy"],"b\"":{}})"},
      {nlohmann::json::parse(R"([1,2,3,4,5])"), 6, "[1,2,3..."},
      {nlohmann::json("abcdef"), 4, R"("abc...)"},
      {nlohmann::json(12345), 3, "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(eth::node_json_text(c.value, c.limit), c.out) << c.value.dump();
}

TEST(NodeText, ParseAnswerRefusesOversizedInput) {
  // The size is checked before the content, otherwise 101 blanks would be reported as something
  // that is not JSON.
  EXPECT_EQ(eth::parse_answer(std::string(101, ' '), 100).error(), "the answer is larger than 100 bytes");
  EXPECT_EQ(eth::parse_answer("{\"a\":", 100).error(), "the answer is not a JSON-RPC object");
  // A bare array passes, so success here vouches for size, depth and syntax, not for the shape of
  // an answer.
  EXPECT_TRUE(eth::parse_answer(nested(256, "[", "", "]"), 1000).has_value());
  EXPECT_EQ(eth::parse_answer(nested(257, "[", "", "]"), 1000).error(), "the answer nests deeper than 256 levels");
}

// The provider's public calls may come from any thread: callers on four threads, each with its own
// executor, share one provider that runs its exchanges on a strand of a four-thread pool.
TEST(ProviderThreads, CallsFromManyThreadsAllEndWithTheirOwnAnswers) {
  constexpr int kThreads = 4;
  constexpr int kCallsPerThread = 25;
  asio::io_context server_ctx;
  std::vector<Answer> answers;
  for (int i = 0; i < kThreads * kCallsPerThread; ++i) {
    // Requests from four threads arrive in no fixed order, so each answer copies the id of its own
    // request. 0x7a69 is 31337.
    answers.push_back([](const Json& req) {
      return std::optional(std::pair{200u, Json{{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", "0x7a69"}}.dump()});
    });
  }
  ScriptedServer server(server_ctx, answers);
  // Without the guard, run() could return whenever the server context had nothing to do, and later
  // calls would go unanswered.
  auto guard = asio::make_work_guard(server_ctx);
  std::thread server_thread([&] { server_ctx.run(); });

  asio::thread_pool pool(4);
  auto p = provider_on(pool.get_executor(), server.url());
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      asio::io_context mine;
      for (int i = 0; i < kCallsPerThread; ++i) {
        // A spawned call does not start until mine.run(), which then drives this thread's 25 calls
        // together and returns when they are done.
        asio::co_spawn(
            mine,
            [&]() -> asio::awaitable<void> {
              const auto r = co_await p->chain_id();
              if (r && *r == 31337u) ok.fetch_add(1);
            },
            asio::detached);
      }
      mine.run();
    });
  }
  // The callers end first, then the pool, and the server is stopped last, from its own thread.
  // Joining that thread before requests() is read lets this one read the list without a race.
  for (auto& t : callers) t.join();
  pool.join();
  guard.reset();
  asio::post(server_ctx, [&] { server_ctx.stop(); });
  server_thread.join();
  EXPECT_EQ(ok.load(), kThreads * kCallsPerThread);
  // A set drops duplicates, so 100 entries mean that no two calls shared an id, whichever thread
  // made them.
  std::set<std::uint64_t> ids;
  for (const auto& req : server.requests()) ids.insert(req["id"].get<std::uint64_t>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kCallsPerThread));
}

}  // namespace hostile_answer_test
